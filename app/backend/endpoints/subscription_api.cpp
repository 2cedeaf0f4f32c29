/*
 * Creates, checks and confirms a subscription for the account in m_as, or the session's when that
 * is empty; the methods keep nothing between calls, so the caller has to carry the subscription
 * and payment intent ids along.
 */
#include "backend/endpoints/subscription_api.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoint_support.h"
#include "backend/models/adapters.h"

namespace tv {

using namespace endpoint_options;

QCoro::Task<JsonResponse> SubscriptionApi::createSubscription(QString planName)
{
    // Sent as a write: a repeat after a lost reply could open a second subscription.
    Json body = Json::object();
    body["plan_name"] = fromQString(planName);
    return m_client.request<Json>(QStringLiteral("/subscribe"), &passThroughMap, QStringLiteral("POST"),
                                  sentAs(m_as, withAuth(RequestEffect::Writes, std::move(body))));
}

QCoro::Task<JsonResponse> SubscriptionApi::checkSubscriptionStatus(QString paymentIntentId)
{
    // A read, so the client may repeat it after a network failure. The id is encoded to stay one
    // path segment.
    return m_client.request<Json>(QStringLiteral("/subscribe/status/") + encodePathSegment(paymentIntentId), &passThroughMap,
                                  QStringLiteral("GET"), sentAs(m_as, withAuth(RequestEffect::Reads)));
}

QCoro::Task<JsonResponse> SubscriptionApi::confirmSubscription(QString subscriptionId, QString paymentIntentId, QString method,
                                                               std::optional<QString> token)
{
    Json body = Json::object();
    body["subscription_id"] = fromQString(subscriptionId);
    body["payment_intent_id"] = fromQString(paymentIntentId);
    body["method"] = fromQString(method);
    // A given token goes out even when it is empty; an absent one leaves the key out instead of
    // sending null.
    if (token)
        body["token"] = fromQString(*token);
    return m_client.request<Json>(QStringLiteral("/subscribe/confirm"), &passThroughMap, QStringLiteral("POST"),
                                  sentAs(m_as, withAuth(RequestEffect::Writes, std::move(body))));
}

} // namespace tv
