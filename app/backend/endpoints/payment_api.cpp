/*
 * Starts a payment for an order and asks the server about it later, for the account in m_as.
 */
#include "backend/endpoints/payment_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<JsonResponse> PaymentApi::createPayment(QString orderId, QString method, std::optional<QString> token,
                                                    std::optional<QString> promoCode)
{
    Json body = Json::object();
    body["id"] = fromQString(orderId);
    body["method"] = fromQString(method);
    // The two optionals differ: a given token goes out even when it is empty, while an empty promo
    // code is left out like an absent one.
    if (token)
        body["token"] = fromQString(*token);
    if (promoCode && !promoCode->isEmpty())
        body["promo_code"] = fromQString(*promoCode);
    return m_client.request<Json>(QStringLiteral("/payment"), &passThroughMap, QStringLiteral("POST"),
                                  sentAs(m_as, withAuth(RequestEffect::Writes, std::move(body))));
}

QCoro::Task<JsonResponse> PaymentApi::checkPaymentStatus(std::int64_t paymentId)
{
    // Counts as a write, unlike a plain status query, so the client does not repeat it once it may
    // have reached the server.
    return m_client.request<Json>(QStringLiteral("/confirm/payment/") + encodePathSegment(paymentId), &passThroughMap,
                                  QStringLiteral("PUT"), sentAs(m_as, withAuth(RequestEffect::Writes)));
}

} // namespace tv
