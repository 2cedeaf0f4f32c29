#pragma once
// Commissions of the referral programme.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/commission.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class CommissionApi {
public:
    explicit CommissionApi(ApiClient &client) : m_client(client) {}

    // POST "/commission".
    QCoro::Task<ApiResponse<CommissionHistory>> fetchHistory();
    // GET "/commission".
    QCoro::Task<ApiResponse<CommissionStats>> fetchStats();

private:
    ApiClient &m_client;
};

} // namespace tv
