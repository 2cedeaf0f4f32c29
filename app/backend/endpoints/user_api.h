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
    // POST "/user" with the token of an account that is not the session's (yet).
    QCoro::Task<ApiResponse<User>> fetchUserAs(QString token);

private:
    ApiClient &m_client;
};

} // namespace tv
