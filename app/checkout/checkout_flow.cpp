/*
 * Ties backend calls to the account scope captured at construction. A call first goes through
 * prepare(), then runs on an AccountCall made from that scope. A session change, a failed
 * prepare() or a reply marked scopeEnded all lead to checkCurrent(), the one place that emits
 * ended(). The flow may be destroyed while a coroutine waits, so members are touched afterwards
 * only through a QPointer check.
 */
#include "checkout/checkout_flow.h"

#include "backend/endpoints/order_api.h"
#include "core/log.h"
#include "plans/store_purchase_client.h"
#include "session/api_provider.h"

namespace tv {

CheckoutFlow::CheckoutFlow(ApiProvider *provider, QObject *parent) : QObject(parent), m_provider(provider)
{
    if (!provider)
        return;
    m_scope = provider->accountScope();
    // A sign-in or sign-out under the open checkout announces itself here.
    connect(provider, &ApiProvider::sessionChanged, this, &CheckoutFlow::checkCurrent);
}

std::optional<QString> CheckoutFlow::token() const
{
    // An empty token counts as none, so callers have a single case to test.
    if (!m_scope.token || m_scope.token->isEmpty())
        return std::nullopt;
    return m_scope.token;
}

void CheckoutFlow::checkCurrent()
{
    // Only a flow that had an account can lose it.
    if (m_ended || !token() || m_scope.isCurrent())
        return;
    // Set before the signal, so a slot that leads back into this method returns at the guard and
    // ended() is emitted only once.
    m_ended = true;
    devLog(lcCheckout(), QStringLiteral("[Payment] The checkout's account is no longer signed in; the checkout ends"));
    emit ended();
}

void CheckoutFlow::noteScopeEnded()
{
    if (!m_scope.isCurrent())
        checkCurrent();
}

QCoro::Task<bool> CheckoutFlow::prepare()
{
    QPointer<CheckoutFlow> self(this);
    auto ready = prepareAccountCall(call());
    const bool ok = co_await ready;
    // A false result can also mean that there was no token; checkCurrent() then emits nothing.
    if (self && !ok)
        self->noteScopeEnded();
    co_return ok;
}

StoreHandOverRequest CheckoutFlow::storeRequest(const QString &orderId, const Json &plan, std::optional<QString> promoCode,
                                                std::optional<QString> transactionId) const
{
    StoreHandOverRequest request;
    request.orderId = orderId;
    // A plan that is no object, or whose sku is missing or not text, leaves productId unset here.
    if (const Json sku = plan.is_object() ? plan.value("apple_sku", Json()) : Json(); sku.is_string())
        request.productId = toQString(sku.get<std::string>());
    request.promoCode = std::move(promoCode);
    request.authToken = token();
    request.accountKey = accountKey();
    request.transactionId = std::move(transactionId);
    request.scope = m_scope.ticket;
    return request;
}

QCoro::Task<bool> CheckoutFlow::cancelOrder(QString orderId)
{
    QPointer<CheckoutFlow> self(this);
    // Taken before the first wait, so the request below needs no member of a flow that may be gone
    // by then.
    const AccountCall account = call();
    auto ready = prepare();
    if (!co_await ready)
        co_return false;
    auto cancel = account.api<OrderApi>().cancelOrder(orderId);
    const ApiResponse<NoData> reply = co_await cancel;
    if (reply.scopeEnded && self)
        self->noteScopeEnded();
    co_return reply.code == 0;
}

QCoro::Task<bool> CheckoutFlow::listsAsPaid(QString orderId)
{
    // Held locally for the same reason as in cancelOrder().
    const AccountCall account = call();
    auto ready = prepare();
    if (!co_await ready)
        co_return false;
    auto check = OrderApi::listsAsPaid(account.client(), orderId, account.bearer());
    const bool paid = co_await check;
    co_return paid;
}

} // namespace tv
