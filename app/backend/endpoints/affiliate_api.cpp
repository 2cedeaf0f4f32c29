/*
 * Both calls go to "/affiliate" with authorisation and differ by HTTP method: POST asks for the
 * downline, GET for the referral code.
 */
#include "backend/endpoints/affiliate_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/requests.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<Downline>> AffiliateApi::fetchDownline(std::optional<std::int64_t> depth)
{
    // The effect is given as Reads explicitly, since a POST would otherwise suggest a write.
    return m_client.request<Downline>(QStringLiteral("/affiliate"), &Downline::fromJson, QStringLiteral("POST"),
                                      withAuth(RequestEffect::Reads, DownlineRequest{depth}.toJson()));
}

QCoro::Task<ApiResponse<ReferralCode>> AffiliateApi::fetchReferralCode()
{
    return m_client.request<ReferralCode>(QStringLiteral("/affiliate"), &ReferralCode::fromJson, QStringLiteral("GET"),
                                          withAuth(RequestEffect::Reads));
}

} // namespace tv
