/*
 * Fetches the public bonuses, the rule and the legal document without a token, passing a parser
 * suited to each reply.
 */
#include "backend/endpoints/public_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<std::vector<Bonus>>> PublicApi::listPublicBonuses()
{
    // Elements go through the same Bonus::fromJson as the account's own bonuses, so a change there
    // affects both lists. The POST is declared a read and may be repeated.
    return m_client.request<std::vector<Bonus>>(QStringLiteral("/public/bonus"), unwrapList<Bonus>("", &Bonus::fromJson),
                                                QStringLiteral("POST"), withoutAuth(RequestEffect::Reads));
}

QCoro::Task<JsonResponse> PublicApi::fetchRule()
{
    return m_client.request<Json>(QStringLiteral("/public/rule"), &parseRuleDocument, QStringLiteral("GET"),
                                  withoutAuth(RequestEffect::Reads));
}

QCoro::Task<ApiResponse<LegalDocument>> PublicApi::fetchLegalDocument()
{
    return m_client.request<LegalDocument>(QStringLiteral("/public/legal"), &parseLegalDocument, QStringLiteral("GET"),
                                           withoutAuth(RequestEffect::Reads));
}

} // namespace tv
