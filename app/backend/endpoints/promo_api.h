#pragma once
// Promo codes.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "backend/bearer.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class PromoApi {
public:
    // `as`: the account the calls are sent for; empty: the session's.
    explicit PromoApi(ApiClient &client, Bearer as = {}) : m_client(client), m_as(std::move(as)) {}

    // POST "/promo" {code}.
    QCoro::Task<JsonResponse> applyPromoCode(QString code);

private:
    ApiClient &m_client;
    Bearer m_as;
};

} // namespace tv
