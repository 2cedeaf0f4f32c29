/*
 * Judges the membership expiry on each trigger and, when it has passed while the tunnel is up,
 * runs one coroutine that toggles the tunnel off, waits for it to leave the started state, then
 * warns and asks for a membership refresh. Timer, account and application triggers all meet in
 * check(). m_running keeps a second disconnect from overlapping the first, and m_warningShown
 * holds back repeated warnings until a check finds the membership no longer expired.
 */
#include "connection/attempt/expiry_disconnect.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQuickItem> // the messenger header needs the full type

#include "connection/channel/qev_provider.h"
#include "core/async.h"
#include "core/log_categories.h"
#include "session/api_provider.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"

namespace tv {

ExpiryDisconnect::ExpiryDisconnect(QevProvider *provider, Hooks hooks, QObject *parent)
    : QObject(parent), m_provider(provider), m_hooks(std::move(hooks))
{
    if (!m_hooks.warn)
        m_hooks.warn = [](const QString &text) { QevMessenger::warning(nullptr, text, kWarningDuration); };
}

void ExpiryDisconnect::startChecks(ApiProvider *account)
{
    // Drops an earlier timer and its connections first, so a second call does not leave two sets
    // of triggers.
    stopChecks();
    const QPointer<ExpiryDisconnect> self(this);
    m_checkTimer.start(
        kCheckInterval,
        [self] {
            if (self)
                self->check();
        },
        true);
    if (account)
        m_accountConnection = followAreas(account, area::Account, this, [this] { check(); });
    if (qGuiApp)
        m_lifecycleConnection =
            connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ExpiryDisconnect::didChangeAppLifecycleState);
    check();
}

void ExpiryDisconnect::stopChecks()
{
    m_checkTimer.cancel();
    unfollow(m_accountConnection);
    disconnect(m_lifecycleConnection);
}

void ExpiryDisconnect::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // The timer test stops a return to the foreground from checking before startChecks() or after
    // stopChecks(), even when this is called directly.
    if (state == Qt::ApplicationActive && m_checkTimer.isActive())
        check();
}

void ExpiryDisconnect::check()
{
    std::optional<QString> expiry;
    try {
        // A throwing hook leaves the expiry empty, the same as having none.
        expiry = m_hooks.expiryText ? m_hooks.expiryText() : std::nullopt;
    } catch (...) {
    }
    if (!isExpiredAt(expiry)) {
        m_warningShown = false; // renewed, or nothing to judge: a later expiry warns again
        return;
    }
    if (m_provider && !m_running && isConnectedPastExpiry(expiry, m_provider->state())) {
        // Set before the coroutine starts, because a check arriving during its waits must already
        // see it.
        m_running = true;
        fireAndForget(disconnectOnExpiry(m_provider), QStringLiteral("[Dashboard] "));
    }
}

QCoro::Task<void> ExpiryDisconnect::disconnectOnExpiry(QPointer<QevProvider> provider)
{
    QPointer<ExpiryDisconnect> self(this);
    // Read before the first wait, so the text depends on the view shown when the disconnect
    // begins.
    const std::optional<QString> warning = m_hooks.warningText ? m_hooks.warningText() : std::nullopt;
    bool stopped = false;
    try {
        if (provider) {
            auto stop = provider->toggle(nullptr, QString());
            co_await stop;
        }
        // A provider destroyed during the wait reads as stopped, which ends the wait.
        auto wait = waitUntilNotStarted([provider] { return provider ? provider->state() : apphost::TunnelStatus::Stopped; },
                                        self ? self->m_stopWait : StopWait{});
        stopped = co_await wait;
    } catch (const std::exception &e) {
        qCDebug(lcConnection).noquote() << "[Dashboard] expiry disconnect failed: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // Reached after a caught failure too, so the next check can try again.
    m_running = false;
    if (!stopped) {
        qCDebug(lcConnection).noquote()
            << "[Dashboard] expiry disconnect not confirmed (tunnel still STARTED); will retry on the next check";
        co_return;
    }
    // Without a text the flag stays false and the refresh is skipped along with the warning.
    if (m_warningShown || !warning)
        co_return;
    m_warningShown = true;
    errorFeedback();
    m_hooks.warn(*warning);
    fireAndForget(refreshAfterExpiry(), QStringLiteral("[Dashboard] "));
}

QCoro::Task<void> ExpiryDisconnect::refreshAfterExpiry()
{
    try {
        std::optional<QCoro::Task<void>> refresh = m_hooks.refreshMembership ? m_hooks.refreshMembership() : std::nullopt;
        if (refresh)
            co_await std::move(*refresh);
    } catch (const std::exception &e) {
        qCDebug(lcConnection).noquote() << "[Dashboard] membership refresh after expiry failed: " + QString::fromUtf8(e.what());
    }
}

} // namespace tv
