/*
 * Applies a promo code for the account in m_as, or the session's when that is empty.
 */
#include "backend/endpoints/promo_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<JsonResponse> PromoApi::applyPromoCode(QString code)
{
    Json body = Json::object();
    body["code"] = fromQString(code);
    // A write, so the code is not submitted again once the request may have reached the server.
    return m_client.request<Json>(QStringLiteral("/promo"), &passThroughMap, QStringLiteral("POST"),
                                  sentAs(m_as, withAuth(RequestEffect::Writes, std::move(body))));
}

} // namespace tv
