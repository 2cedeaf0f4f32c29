#pragma once
// What a tap on the connect control does: the gates (network, sign-in, membership), the
// configuration from the account holder, its preparation, the start through the connection
// holder, and two 5 s watchdogs: still stopped after the first, one retry with a fresh
// configuration; whichever attempt is started has its configuration saved.
// Each tap opens a new attempt (an epoch's world): work of an older one never acts again.
// It belongs to the connection (ConnectAttempt), not to the screen that was tapped: it goes on
// while no dashboard is shown. The account, the settings and the notices come through hooks.
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "connection/config/last_config.h"
#include "connection/channel/qev_provider.h"
#include "connection/attempt/scoped_ticket.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#include "foundation/epoch.h"
#endif

namespace tv {

// The configuration with the core's cache file switched off; the input on any error.
QString disableCacheFile(const QString &encoded);

class ConnectFlow : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kWatchdogDelay{5000};
    // Where a signed-out user is sent to sign in: the profile with its sign-in guide.
    static inline const QString kSignInRoad = QStringLiteral("/profile?showLoginGuide=true");

    enum class Notice {
        NoNetwork,
        AccountUnavailable,
        SignInNeeded,
        MembershipExpired,
        MembershipNeeded,
        ConfigurationUnavailable,
        StartFailed,
        PermissionRefused
    };

    struct Account {
        std::function<bool()> isAuthenticated;
        std::function<bool()> isMember;
        std::function<bool()> isMembershipExpired;
        std::function<bool()> isCachedMembershipExpired;
        std::function<std::optional<QString>()> expiryText;
        std::function<QCoro::Task<void>()> refreshMembership;
        std::function<QCoro::Task<std::optional<QString>>()> getConnectionConfig;
        std::function<QCoro::Task<std::optional<QString>>()> fetchUnstoredConfig;
        std::function<QCoro::Task<void>(QString)> saveConnectionConfig;
        // The signed-in account's scope: an attempt acts only while the one it began in lasts.
        std::function<Epoch::Ticket()> scope;
    };
    struct Hooks {
        std::function<QCoro::Task<bool>()> hasNetwork;
        std::function<bool()> globalRoute;
        std::function<std::optional<QString>()> zone;
        std::function<QCoro::Task<QString>(QString, bool, std::optional<QString>)> prepare;
        // A banner (error or warning kind as the notice has it), and an optional navigation.
        std::function<void(Notice, std::optional<QString> path)> notify;
        // The tunnel came up after the tap's start failure was told: that failure gives way.
        std::function<void()> startFailureGivesWay;
        // The shown view, for the holder's own banners of a stop; null while none is shown.
        std::function<QObject *()> view;
        // A zone was picked while the start was in flight: restart the tunnel with the stored zone.
        std::function<void()> restartForZone;
    };

    // `lastConfig` is shared with the route and zone changes; none makes one of its own.
    ConnectFlow(QevProvider *provider, std::optional<Account> account, Hooks hooks, QObject *parent = nullptr,
                SharedLastConfig lastConfig = {});

    // The tap: `connected` is whether the control was built for a running tunnel.
    QCoro::Task<void> onConnectPressed(bool connected);

    bool connectRequested() const { return m_connectRequested; }
    bool awaitingStart() const { return m_awaitingStart; }
    std::optional<QString> lastConfig() const { return *m_lastConfig; }
    void setLastConfig(std::optional<QString> config) { *m_lastConfig = std::move(config); }
    void clearLastConfig() { m_lastConfig->reset(); }
    // Ends the open attempt: its watchdogs and any of its work still waiting.
    void cancelWatchdogs();
    // The account went: its attempt ends for good (marks, configurations obtained, the last
    // configuration, the failure told), so nothing of it is started, saved or told later.
    void endForAccount();
    // What the open attempt holds of its account: the marks and the configurations it obtained.
    bool holdsAttempt() const;
    std::string attemptShown() const;
    // Why the start failed, for the start-failure notice; empty when nothing tells.
    QString startFailureReason() const { return m_failureReason; }
    // A restart of the tunnel (a zone change) stops and starts it again: an open attempt takes
    // the restart's start for its own, so the stop in between is no failed start, and its
    // watchdog judges the restart's start once that was handed over (`started`).
    void restartBegins();
    void restartEnded(bool started);

signals:
    void stateChanged();

private:
    // The route mode and zone a configuration is prepared for.
    struct Choice {
        bool global = false;
        std::optional<QString> zone;
        bool operator==(const Choice &) const = default;
    };
    struct Prepared {
        QString config;
        Choice choice;
    };

    using Ticket = ScopedTicket;

    Choice currentChoice() const;
    Ticket ticket() const { return {m_attempts.ticket(), m_scope}; }
    Ticket beginAttempt();
    void stopTimers();
    QCoro::Task<void> connectSequence(Ticket attempt);
    QCoro::Task<bool> refreshMembershipIfExpired();
    // Prepared for the choice the screen shows once preparation ends; none when the attempt ended.
    QCoro::Task<std::optional<Prepared>> prepareForChoice(QString config, Ticket attempt);
    void restartIfZoneMoved(const Prepared &started, const QevProvider::ToggleResult &result);
    QCoro::Task<void> connectWatchdog(Ticket attempt);
    QCoro::Task<void> connectRetryWatchdog(Ticket attempt);
    QCoro::Task<void> startRetry(Prepared prepared, Ticket attempt);
    void setMarks(bool requested, bool awaiting);
    void startWatchdog(Ticket attempt);
    // A state word after the first watchdog let the attempt be: its end settles it.
    void onStatusChanged();
    QCoro::Task<void> saveStarted(std::optional<QString> config, Ticket attempt);
    QCoro::Task<void> failWithEndReason(Ticket attempt);
    // One failure message per tap, whichever step meets the failure first.
    void failOnce(Notice notice, std::optional<QString> path = std::nullopt, QString reason = QString());
    void reportToggle(const QevProvider::ToggleResult &result);
    QObject *view() const { return m_hooks.view ? m_hooks.view() : nullptr; }

    QPointer<QevProvider> m_provider;
    std::optional<Account> m_account;
    Hooks m_hooks;
    SharedLastConfig m_lastConfig;
    bool m_failureShown = false;
    QString m_failureReason;
    std::optional<QString> m_firstAttemptConfig;
    std::optional<QString> m_retryAttemptConfig;
    bool m_connectRequested = false;
    bool m_awaitingStart = false;
    bool m_watchdogPassed = false; // the first watchdog saw the start still under way
    bool m_cameUp = false;         // the open attempt's start came up
    bool m_failureMayGiveWay = false;
    bool m_restarting = false;
    std::optional<apphost::TunnelStatus> m_seenStatus;
    Epoch m_attempts;
    std::optional<Epoch::Ticket> m_scope; // the account the open attempt began in
    ScopedTimer m_startWatchdog;
    ScopedTimer m_retryWatchdog;
};

} // namespace tv
