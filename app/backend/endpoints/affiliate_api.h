#pragma once
// The referral programme: downline and referral code.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/models/referral.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class AffiliateApi {
public:
    explicit AffiliateApi(ApiClient &client) : m_client(client) {}

    // POST "/affiliate" {depth (when given)}.
    QCoro::Task<ApiResponse<Downline>> fetchDownline(std::optional<std::int64_t> depth = std::nullopt);
    // GET "/affiliate".
    QCoro::Task<ApiResponse<ReferralCode>> fetchReferralCode();

private:
    ApiClient &m_client;
};

} // namespace tv
