/*
 * Asks one path for two things: POST returns the connection configuration as text, GET the
 * membership.
 */
#include "backend/endpoints/member_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<QString>> MemberApi::fetchConfig()
{
    return m_client.request<QString>(QStringLiteral("/member"), &parseConnectionConfig, QStringLiteral("POST"),
                                     withAuth(RequestEffect::Reads));
}

QCoro::Task<ApiResponse<Membership>> MemberApi::fetchMembership(bool cacheable)
{
    // nullopt means no body; it is spelled out only to reach the cacheable argument behind it.
    return m_client.request<Membership>(QStringLiteral("/member"), &Membership::fromJson, QStringLiteral("GET"),
                                        withAuth(RequestEffect::Reads, std::nullopt, cacheable));
}

} // namespace tv
