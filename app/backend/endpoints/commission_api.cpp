/*
 * Fetches referral commissions from one path, where the HTTP verb decides which of two reply types
 * comes back.
 */
#include "backend/endpoints/commission_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<CommissionHistory>> CommissionApi::fetchHistory()
{
    // Declared a read although it is a POST, so the client may repeat it after any network
    // failure.
    return m_client.request<CommissionHistory>(QStringLiteral("/commission"), &CommissionHistory::fromJson,
                                               QStringLiteral("POST"), withAuth(RequestEffect::Reads));
}

QCoro::Task<ApiResponse<CommissionStats>> CommissionApi::fetchStats()
{
    return m_client.request<CommissionStats>(QStringLiteral("/commission"), &CommissionStats::fromJson, QStringLiteral("GET"),
                                             withAuth(RequestEffect::Reads));
}

} // namespace tv
