#pragma once
// Payments of orders. Replies are passed through as maps.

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

class PaymentApi {
public:
    // `as`: the account the calls are sent for; empty: the session's.
    explicit PaymentApi(ApiClient &client, Bearer as = {}) : m_client(client), m_as(std::move(as)) {}

    // POST "/payment" {id, method, token (when given), promo_code (when given and not empty)}.
    QCoro::Task<JsonResponse> createPayment(QString orderId, QString method, std::optional<QString> token = std::nullopt,
                                            std::optional<QString> promoCode = std::nullopt);
    // PUT "/confirm/payment/<id>".
    QCoro::Task<JsonResponse> checkPaymentStatus(std::int64_t paymentId);

private:
    ApiClient &m_client;
    Bearer m_as;
};

} // namespace tv
