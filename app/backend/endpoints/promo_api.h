#pragma once
// Promo codes.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "backend/api_response.h"
#include "core/json.h"

namespace tv {

class ApiClient;

class PromoApi {
public:
    explicit PromoApi(ApiClient &client) : m_client(client) {}

    // POST "/promo" {code}.
    QCoro::Task<JsonResponse> applyPromoCode(QString code);

private:
    ApiClient &m_client;
};

} // namespace tv
