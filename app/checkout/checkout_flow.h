#pragma once
// The account a checkout acts for. It is taken from the session when the checkout opens and kept
// until it closes: every backend call of the checkout (order, payment, polling, cancellation,
// promo code, the store hand-over) goes out as that account, inside its scope, whoever signs in
// meanwhile. When the session's account changes (a sign-in, a sign-out) the flow ends, and with it
// the checkout; a store transaction it bought stays held for its buyer.
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/json.h"
#include "session/account_call.h"
#include "session/account_scope.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiProvider;
struct StoreHandOverRequest;

class CheckoutFlow : public QObject {
    Q_OBJECT
public:
    // `provider` may be null (no account holder above the checkout).
    explicit CheckoutFlow(ApiProvider *provider, QObject *parent = nullptr);

    ApiProvider *provider() const { return m_provider.data(); }
    bool hasProvider() const { return !m_provider.isNull(); }
    const AccountScope &scope() const { return m_scope; }
    // The account's token; none when it had none at the opening.
    std::optional<QString> token() const;
    // The account's id (held store purchases are kept under it); empty without a user.
    const QString &accountKey() const { return m_scope.accountId; }
    // The account is still the session's.
    bool isCurrent() const { return m_scope.isCurrent(); }
    // The account's scope ended (noticed at a session change or at a call).
    bool hasEnded() const { return m_ended; }
    AccountCall call() const { return AccountCall(m_scope); }

    // The client ready for a call of the account; false when it has no token or its scope ended
    // (then `ended` has been emitted).
    QCoro::Task<bool> prepare();
    // The reply of a call whose scope ended: the flow ends.
    void noteScopeEnded();

    // The store hand-over of the account's order, sent only in the account's own session.
    StoreHandOverRequest storeRequest(const QString &orderId, const Json &plan, std::optional<QString> promoCode,
                                      std::optional<QString> transactionId) const;

    // DELETE "/order/<id>": true when the server took it.
    QCoro::Task<bool> cancelOrder(QString orderId);
    // The server lists the order as paid (a payment whose answer was lost).
    QCoro::Task<bool> listsAsPaid(QString orderId);

signals:
    // Once, when the account's scope ended.
    void ended();

private:
    void checkCurrent();

    QPointer<ApiProvider> m_provider;
    AccountScope m_scope;
    bool m_ended = false;
};

} // namespace tv
