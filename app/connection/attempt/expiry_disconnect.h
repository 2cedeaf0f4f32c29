#pragma once
// Stops a tunnel that is still up once the membership has expired, then warns once per expiry
// and refreshes the membership. The dashboard runs check() on its triggers (first frame, every
// minute, account changes, resume) and supplies what it knows through the hooks.
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "session/account_areas.h"
#include "session/membership_expiry.h"
#endif

namespace tv {

class ApiProvider;
class QevProvider;

class ExpiryDisconnect : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kWarningDuration{3000};
    static constexpr Millis kCheckInterval{60'000};

    struct Hooks {
        // The expiry to judge (the account holder's, else the stored one), or none.
        std::function<std::optional<QString>()> expiryText;
        // The localized warning, or none when the view is no longer shown.
        std::function<std::optional<QString>()> warningText;
        // Shows the warning banner (default: the messenger's own context, 3 s).
        std::function<void(const QString &)> warn;
        // The membership refresh after the warning; none when the view is gone or signed out.
        std::function<std::optional<QCoro::Task<void>>()> refreshMembership;
    };

    ExpiryDisconnect(QevProvider *provider, Hooks hooks, QObject *parent = nullptr);

    // Starts the disconnect when the membership has expired while connected; otherwise lets a
    // later expiry warn again.
    void check();
    // The checks' triggers, from now (the dashboard's first frame) until stopChecks(): a check at
    // once, every minute, on each notification of `account` (when given) and on each return of
    // the application to the foreground.
    void startChecks(ApiProvider *account);
    void stopChecks();
    bool checksRunning() const { return m_checkTimer.isActive(); }
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    bool isRunning() const { return m_running; }
    bool warningShown() const { return m_warningShown; }
    void setStopWait(StopWait wait) { m_stopWait = wait; }

private:
    QCoro::Task<void> disconnectOnExpiry(QPointer<QevProvider> provider);
    QCoro::Task<void> refreshAfterExpiry();

    QPointer<QevProvider> m_provider;
    Hooks m_hooks;
    StopWait m_stopWait;
    bool m_running = false;
    bool m_warningShown = false;
    ScopedTimer m_checkTimer;
    Following m_accountConnection;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace tv
