/*
 * Fetches the server list without a token, as a read the client may repeat.
 */
#include "backend/endpoints/server_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<ApiResponse<std::vector<Server>>> ServerApi::listServers()
{
    // Server::fromJson is applied per element, so callers receive parsed servers rather than JSON.
    return m_client.request<std::vector<Server>>(QStringLiteral("/public/server"),
                                                 unwrapList<Server>("servers", &Server::fromJson), QStringLiteral("GET"),
                                                 withoutAuth(RequestEffect::Reads));
}

} // namespace tv
