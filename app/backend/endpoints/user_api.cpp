#include "backend/endpoints/user_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"

namespace tv {

using namespace endpoint_options;

// The routines hand back the request core's task directly, so they never touch the group
// object after a suspension and the group may be a temporary.
QCoro::Task<ApiResponse<User>> UserApi::fetchUser(bool cacheable)
{
    return m_client.request<User>(QStringLiteral("/user"), &User::fromJson, QStringLiteral("POST"),
                                  withAuth(RequestEffect::Reads, std::nullopt, cacheable));
}

QCoro::Task<ApiResponse<User>> UserApi::fetchUserAs(QString token)
{
    RequestOptions options = withAuth(RequestEffect::Reads);
    options.bearer = std::move(token);
    return m_client.request<User>(QStringLiteral("/user"), &User::fromJson, QStringLiteral("POST"), std::move(options));
}

} // namespace tv
