#pragma once
// The account record.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/user.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class UserApi {
public:
    explicit UserApi(ApiClient &client) : m_client(client) {}

    // POST "/user". `cacheable` asks for the short mode of the cached start-up reply.
    QCoro::Task<ApiResponse<User>> fetchUser(bool cacheable = false);

private:
    ApiClient &m_client;
};

} // namespace tv
