#pragma once
// The account's bonuses.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/bonus.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class BonusApi {
public:
    explicit BonusApi(ApiClient &client) : m_client(client) {}

    // GET "/bonus": a bare list.
    QCoro::Task<ApiResponse<std::vector<Bonus>>> listBonuses(bool cacheable = false);
    // POST "/bonus" {name}.
    QCoro::Task<ApiResponse<Bonus>> claimBonus(QString name);

private:
    ApiClient &m_client;
};

} // namespace tv
