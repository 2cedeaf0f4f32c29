#pragma once
// The session-expired prompt: one modal prompt at a time over whatever screen is open,
// offering to sign in again, sometimes to sign out and stay, and to skip.
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include "foundation/epoch.h"

class QQuickItem;

namespace tv {

// Shows the prompt over the window of `context` on a black barrier (alpha 221) that dismisses
// it when tapped. Whatever closes it, the skip action runs first; then the chosen action.
// Completes with true for the primary button, false otherwise.
QCoro::Task<bool> showReLoginPrompt(QQuickItem *context, bool showSecondAction, std::function<void()> second,
                                    std::function<void()> primary, std::function<void()> skip);

// The gate of the root view: a rejection schedules a prompt unless one is scheduled or open.
// The prompt belongs to the account that was rejected: once another account (or none) is
// current, it closes and its actions do nothing.
class SessionPromptScheduler : public QObject {
    Q_OBJECT
public:
    // Signs the account out on this device only (no server call); completes when done.
    using LocalSignOut = std::function<QCoro::Task<void>(QObject *account)>;
    // The ticket of the account signed in now; unset: the prompt follows no account.
    using AccountTicket = std::function<std::optional<Epoch::Ticket>()>;

    explicit SessionPromptScheduler(LocalSignOut signOut, AccountTicket accountNow = {}, QObject *parent = nullptr);

    bool isShowing() const { return m_showing; }
    // The rest runs at the end of this turn of the event loop, over the root navigator.
    void schedule();

private:
    QCoro::Task<void> present();
    QCoro::Task<void> signOutThen(QPointer<QObject> account, std::optional<Epoch::Ticket> scope, bool toLogin);
    bool scopeEnded() const { return m_scope && !m_scope->isCurrent(); }
    void closeIfScopeEnded(QObject *context);

    LocalSignOut m_signOut;
    AccountTicket m_accountNow;
    std::optional<Epoch::Ticket> m_scope; // of the prompt scheduled or open
    bool m_showing = false;
};

} // namespace tv
