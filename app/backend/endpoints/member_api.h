#pragma once
// The membership and the encoded connection configuration.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/membership.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class MemberApi {
public:
    explicit MemberApi(ApiClient &client) : m_client(client) {}

    // POST "/member": the data's "config" text, empty when absent.
    QCoro::Task<ApiResponse<QString>> fetchConfig();
    // GET "/member".
    QCoro::Task<ApiResponse<Membership>> fetchMembership(bool cacheable = false);

private:
    ApiClient &m_client;
};

} // namespace tv
