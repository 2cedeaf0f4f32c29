#pragma once
// Route-mode and zone changes after the first connect: both obtain the configuration again and
// prepare it for the current mode and zone; a zone change also restarts a running tunnel.
// The connect attempt (ConnectAttempt) owns it; the account, the settings and the shown view
// come through hooks.
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "connection/config/last_config.h"
#include "connection/attempt/scoped_ticket.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#endif

namespace tv {

class QevProvider;

class RouteChange : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kStopPoll{200};
    static constexpr int kMaxStopPolls = 20;

    // RestartIncomplete: a zone change's stop outlasted its polls, so nothing was restarted.
    enum class Notice { ConfigurationUnavailable, StartFailed, RestartIncomplete };

    struct Hooks {
        // None when there is no account holder.
        std::function<std::optional<bool>()> isAuthenticated;
        std::function<QCoro::Task<std::optional<QString>>()> getConnectionConfig;
        std::function<QCoro::Task<std::optional<QString>>()> refreshConnectionConfig;
        // None when there is no settings store.
        std::function<std::optional<bool>()> storedGlobalRoute;
        std::function<QCoro::Task<void>(bool)> setGlobalRouteMode;
        std::function<std::optional<QString>()> storedZone;
        std::function<void(std::optional<QString>)> setZone;
        std::function<QCoro::Task<QString>(QString, bool, std::optional<QString>)> prepare;
        std::function<void(Notice)> notify;
        std::function<QObject *()> view;
        // A connect holds its start (preparing it, or its request in flight): that connect takes
        // up a zone stored meanwhile, so the change restarts nothing itself.
        std::function<bool()> connectInHand;
        // A restart stops and starts the tunnel: told before its stop, and at its end whether
        // its start was handed over, so an open connect attempt takes that start for its own.
        std::function<void()> restartBegins;
        std::function<void(bool started)> restartEnded;
        // The signed-in account's scope: a change acts only while the one it began in lasts.
        std::function<Epoch::Ticket()> scope;
    };

    // `lastConfig` is shared with the connect flow; none makes one of its own.
    RouteChange(QevProvider *provider, Hooks hooks, QObject *parent = nullptr, SharedLastConfig lastConfig = {});

    QCoro::Task<void> setRouteMode(bool global);
    QCoro::Task<void> applyConfigAndRestart(std::optional<QString> zone, bool forceRefresh = false, bool keepZone = false,
                                            bool restart = true);

    bool routeSwitching() const { return m_routeSwitching; }
    // The account went: every change under way (its restart included) ends where it stands.
    void endForAccount() { m_changes.advance(); }
    // A zone change's restart is under way.
    bool restarting() const { return m_restarting; }
    std::optional<QString> lastConfig() const { return *m_lastConfig; }

signals:
    void stateChanged();

private:
    using Ticket = ScopedTicket;
    Ticket ticket() const;
    QCoro::Task<void> restartWith(QString prepared, Ticket change);
    QObject *view() const { return m_hooks.view ? m_hooks.view() : nullptr; }

    QPointer<QevProvider> m_provider;
    Hooks m_hooks;
    bool m_routeSwitching = false;
    bool m_restarting = false;
    Epoch m_changes;
    SharedLastConfig m_lastConfig;
};

} // namespace tv
