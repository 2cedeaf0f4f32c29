/*
 * Lists the account's bonuses and claims one by name; both calls build a path, a reply parser and
 * options, and return the task the shared client makes of them.
 */
#include "backend/endpoints/bonus_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"
#include "backend/models/requests.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<std::vector<Bonus>>> BonusApi::listBonuses(bool cacheable)
{
    return m_client.request<std::vector<Bonus>>(QStringLiteral("/bonus"), unwrapList<Bonus>("", &Bonus::fromJson),
                                                QStringLiteral("GET"), withAuth(RequestEffect::Reads, std::nullopt, cacheable));
}

QCoro::Task<ApiResponse<Bonus>> BonusApi::claimBonus(QString name)
{
    // The name travels in the body rather than in the path, so it needs no percent-encoding.
    return m_client.request<Bonus>(QStringLiteral("/bonus"), &Bonus::fromJson, QStringLiteral("POST"),
                                   withAuth(RequestEffect::Writes, BonusClaimRequest{std::move(name)}.toJson()));
}

} // namespace tv
