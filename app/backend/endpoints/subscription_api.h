#pragma once
// Card subscriptions. Replies are passed through as maps.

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

class SubscriptionApi {
public:
    // `as`: the account the calls are sent for; empty: the session's.
    explicit SubscriptionApi(ApiClient &client, Bearer as = {}) : m_client(client), m_as(std::move(as)) {}

    // POST "/subscribe" {plan_name}.
    QCoro::Task<JsonResponse> createSubscription(QString planName);
    // GET "/subscribe/status/<payment intent id>".
    QCoro::Task<JsonResponse> checkSubscriptionStatus(QString paymentIntentId);
    // POST "/subscribe/confirm" {subscription_id, payment_intent_id, method, token (when given)}.
    QCoro::Task<JsonResponse> confirmSubscription(QString subscriptionId, QString paymentIntentId, QString method,
                                                  std::optional<QString> token = std::nullopt);

private:
    ApiClient &m_client;
    Bearer m_as;
};

} // namespace tv
