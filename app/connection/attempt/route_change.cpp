/*
 * Carries a mode or zone change through to the tunnel: store the choice, obtain the configuration,
 * prepare it, and for a restarting change stop and start the tunnel with the result. Both public
 * coroutines meet in applyConfigAndRestart(), which hands over to restartWith() only when the
 * tunnel is started. Since the owner, the account and the view can all go during a wait, the steps
 * after one test the guarded pointer, and from the configuration on also the ticket taken at the
 * beginning.
 */
#include "connection/attempt/route_change.h"

#include <QDebug>

#include "connection/channel/qev_provider.h"
#include "core/log_categories.h"

namespace tv {

RouteChange::RouteChange(QevProvider *provider, Hooks hooks, QObject *parent, SharedLastConfig lastConfig)
    : QObject(parent),
      m_provider(provider),
      m_hooks(std::move(hooks)),
      m_lastConfig(lastConfig ? std::move(lastConfig) : makeSharedLastConfig())
{
}

RouteChange::Ticket RouteChange::ticket() const
{
    // Without a scope hook the account part is empty, and only m_changes can end the change.
    return {m_changes.ticket(), m_hooks.scope ? std::optional<Epoch::Ticket>(m_hooks.scope()) : std::nullopt};
}

QCoro::Task<void> RouteChange::setRouteMode(bool global)
{
    QPointer<RouteChange> self(this);
    const std::optional<bool> current = m_hooks.storedGlobalRoute();
    // With no store, or the mode already stored, this leaves before the flag and the signal, so
    // nothing is refreshed.
    if (!current || *current == global)
        co_return;
    // Read before the waits below, during which the tunnel's state may change.
    const bool wasStarted = m_provider && m_provider->state() == apphost::TunnelStatus::Started;
    m_routeSwitching = true;
    emit stateChanged();
    struct Done { // cleared on every way out, failures included
        QPointer<RouteChange> owner;
        ~Done()
        {
            if (owner) {
                owner->m_routeSwitching = false;
                emit owner->stateChanged();
            }
        }
    } done{self};
    auto store = m_hooks.setGlobalRouteMode(global);
    co_await store;
    if (!self)
        co_return;
    if (wasStarted && m_provider) {
        auto select = m_provider->setGlobalRoute(global);
        co_await select; // this host answers false: the mode applies at the next start
        if (!self)
            co_return;
    }
    // Refreshes the configuration, keeps the stored zone and does not restart; the zone argument
    // is ignored here.
    auto apply = applyConfigAndRestart(std::nullopt, true, true, false);
    co_await apply;
}

QCoro::Task<void> RouteChange::applyConfigAndRestart(std::optional<QString> zone, bool forceRefresh, bool keepZone, bool restart)
{
    QPointer<RouteChange> self(this);
    // Taken before the first wait, so endForAccount() during any later one is noticed at the next
    // test.
    const Ticket change = ticket();
    const std::optional<bool> signedIn = m_hooks.isAuthenticated();
    if (!signedIn || !*signedIn)
        co_return;
    std::optional<QString> config;
    try {
        auto obtain = forceRefresh ? m_hooks.refreshConnectionConfig() : m_hooks.getConnectionConfig();
        config = co_await obtain;
    } catch (const std::exception &) {
        // A failure is treated like an empty answer, so both end in the same notice below.
        config.reset();
    }
    if (!self || !change)
        co_return;
    if (!config || config->isEmpty()) {
        if (view())
            m_hooks.notify(Notice::ConfigurationUnavailable);
        co_return;
    }
    std::optional<QString> useZone;
    if (keepZone) {
        useZone = m_hooks.storedZone();
    } else {
        useZone = zone;
        // An empty zone is passed on too, so it replaces the stored choice.
        m_hooks.setZone(zone);
    }
    if (restart && m_hooks.connectInHand && m_hooks.connectInHand())
        restart = false;
    // Read after the configuration has arrived, so a mode stored during that wait is the one used;
    // no store counts as false.
    const bool global = m_hooks.storedGlobalRoute().value_or(false);
    auto prepare = m_hooks.prepare(*config, global, useZone);
    const QString prepared = co_await prepare;
    if (!self || !change || !view())
        co_return;
    *m_lastConfig = config;
    emit stateChanged();
    // A start still in flight carries the configuration from before the change: let it come up
    // (within the stop's bound; an accepted request settles within the holder's own bound), then
    // restart it with this one.
    QPointer<QevProvider> provider(m_provider);
    const auto inFlight = [&provider] {
        return provider && (provider->isBusy() || provider->state() == apphost::TunnelStatus::Starting);
    };
    // At most 20 pauses of 200 ms, about 4 seconds. A tunnel still starting after that fails the
    // test below and is not restarted.
    for (int i = 0; restart && inFlight() && i < kMaxStopPolls; ++i) {
        auto pause = Clock::instance().sleepFor(kStopPoll);
        co_await pause;
        if (!self || !change || !view())
            co_return;
    }
    if (restart && m_provider && m_provider->state() == apphost::TunnelStatus::Started) {
        auto run = restartWith(prepared, change);
        co_await run;
    }
}

QCoro::Task<void> RouteChange::restartWith(QString prepared, Ticket change)
{
    QPointer<RouteChange> self(this);
    QPointer<QevProvider> provider(m_provider);
    m_restarting = true;
    struct Told { // the end is told on every way out, failures included
        QPointer<RouteChange> owner;
        bool started = false;
        ~Told()
        {
            if (!owner)
                return;
            // Cleared before the hook runs, so restarting() is already false for whatever the hook
            // calls.
            owner->m_restarting = false;
            if (owner->m_hooks.restartEnded)
                owner->m_hooks.restartEnded(started);
        }
    } told{self};
    if (m_hooks.restartBegins)
        m_hooks.restartBegins();
    try {
        // The caller has just seen the tunnel started, so this toggle stops it; the one further
        // down, given the prepared text, starts it.
        auto stop = provider->toggle(view(), QString());
        co_await stop;
        // Polls only the provider, again for about 4 seconds at most; the owner, ticket and view
        // are tested once afterwards, before anything is started.
        for (int i = 0; provider && provider->state() != apphost::TunnelStatus::Stopped && i < kMaxStopPolls; ++i) {
            auto pause = Clock::instance().sleepFor(kStopPoll);
            co_await pause;
        }
        if (!self || !change || !provider || !view())
            co_return;
        if (provider->state() != apphost::TunnelStatus::Stopped) {
            // The stop outlasted the polls: say so rather than leave a stopped tunnel unexplained.
            // The holder settles by the host's word (or asks the host), so the control can
            // connect again once the tunnel is down.
            qCDebug(lcConnection).noquote() << "[Dashboard] zone change: the tunnel did not stop in time; not restarted";
            m_hooks.notify(Notice::RestartIncomplete);
            co_return;
        }
        auto start = provider->toggle(view(), prepared);
        const QevProvider::ToggleResult result = co_await start;
        // Every other way out leaves this false, so restartEnded hears true only for a start that
        // was sent.
        told.started = result.outcome == QevProvider::ToggleOutcome::Sent;
    } catch (const std::exception &e) {
        qCDebug(lcConnection).noquote() << "Error restarting service with new config: " + QString::fromUtf8(e.what());
        // A throw from the stop lands here as well as one from the start.
        if (self && view())
            m_hooks.notify(Notice::StartFailed);
    }
}

} // namespace tv
