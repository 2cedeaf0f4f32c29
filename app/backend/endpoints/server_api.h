#pragma once
// Region nodes; no token is sent.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/server.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class ServerApi {
public:
    explicit ServerApi(ApiClient &client) : m_client(client) {}

    // GET "/public/server": data["servers"].
    QCoro::Task<ApiResponse<std::vector<Server>>> listServers();

private:
    ApiClient &m_client;
};

} // namespace tv
