/*
 * Turns three event sources (provider changes, connection-type reports and application state
 * changes) into calls of one throttled retire hook. attach() subscribes to the sources and resets
 * the remembered state; the handlers compare an event with that state and reach emitRetire() only
 * when the change matters. The hook pointer behind tunnelStatusWatcherSingleton() is filled during
 * static initialisation, so a caller can attach through the abstract interface alone. detach()
 * undoes the subscriptions, and both attach() and the destructor run it.
 */
#include "connection/channel/tunnel_status_watcher.h"

#include <QDebug>
#include <QGuiApplication>

#include "backend/shared_http_client.h"
#include "core/log_categories.h"

namespace tv {
namespace {

// The app root attaches whatever the hook holds; the watcher fills it when the library loads.
const bool kRegistered = [] {
    // The pointer is a function-local static, so it exists whenever this runs, whatever the order
    // in which translation units are initialised.
    tunnelStatusWatcherSingleton() = &TunnelStatusWatcher::instance();
    return true;
}();

} // namespace

TunnelStatusWatching *&tunnelStatusWatcherSingleton()
{
    static TunnelStatusWatching *watcher = nullptr;
    return watcher;
}

void attachTunnelStatusWatcher(TunnelStatusWatching *watcher, QevProvider *connection)
{
    if (watcher && connection)
        watcher->follow(connection);
}

TunnelStatusWatcher &TunnelStatusWatcher::instance()
{
    static TunnelStatusWatcher watcher;
    return watcher;
}

TunnelStatusWatcher::TunnelStatusWatcher() : m_retire([] { retireSharedHttpClient(); }) {}

TunnelStatusWatcher::~TunnelStatusWatcher() { detach(); }

void TunnelStatusWatcher::follow(QevProvider *connection)
{
    // The getter holds only a weak pointer: once the provider is destroyed it answers Unknown
    // instead of reading a dead object.
    QPointer<QevProvider> guard(connection);
    attach(connection, [guard] { return guard ? guard->state() : apphost::TunnelStatus::Unknown; });
}

void TunnelStatusWatcher::attach(QevProvider *connection, std::function<apphost::TunnelStatus()> statusGetter)
{
    // Old subscriptions go first; otherwise following a second provider would leave both calling
    // the same handlers.
    detach();
    m_provider = connection;
    m_statusGetter = std::move(statusGetter);
    // The status at attach time is the baseline, so a first change signal that brings the same
    // status is ignored.
    m_lastStatus = m_statusGetter ? std::optional<apphost::TunnelStatus>(m_statusGetter()) : std::nullopt;
    m_statusChangeSeen = false;
    m_lastConnectionTypes.reset();
    m_backgrounded = false;
    if (connection)
        m_providerConnection = QObject::connect(connection, &QevProvider::changed, connection, [this] { onProviderChanged(); });
    try {
        if (!m_connectionTypes)
            m_connectionTypes = ConnectionTypeStream::system();
        // A failure here is only logged: the provider subscription above stays, and the lifecycle
        // one below is still made.
        m_connectivitySubscription =
            m_connectionTypes->subscribe([this](const std::vector<ConnectionKind> &kinds) { onConnectionTypes(kinds); });
    } catch (const std::exception &e) {
        qCDebug(lcConnection).noquote() << "[TunnelStatusWatcher] connection types not followed: " + QString::fromUtf8(e.what());
    }
    if (qGuiApp)
        m_lifecycleConnection = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp,
                                                 [this](Qt::ApplicationState s) { didChangeAppLifecycleState(s); });
}

void TunnelStatusWatcher::detach()
{
    QObject::disconnect(m_providerConnection);
    QObject::disconnect(m_lifecycleConnection);
    m_connectivitySubscription.reset();
    m_provider.clear();
    m_statusGetter = nullptr;
}

void TunnelStatusWatcher::onProviderChanged()
{
    if (!m_statusGetter)
        return;
    using apphost::TunnelStatus;
    const TunnelStatus word = m_statusGetter();
    // The signal carries no status, so it may arrive with the status unchanged; only a different
    // one goes on.
    if (m_lastStatus && *m_lastStatus == word)
        return;
    const std::optional<TunnelStatus> previous = m_lastStatus;
    m_lastStatus = word;
    const bool first = !m_statusChangeSeen;
    // Set before the exemption below, which therefore applies once per attach: the first Stopped
    // to Started is skipped, a later one retires.
    m_statusChangeSeen = true;
    // learning after start-up that the tunnel was already up moves no connection
    if (first && previous == TunnelStatus::Stopped && word == TunnelStatus::Started)
        return;
    if (word == TunnelStatus::Started || word == TunnelStatus::Stopped || word == TunnelStatus::Invalid)
        emitRetire();
}

void TunnelStatusWatcher::onConnectionTypes(const std::vector<ConnectionKind> &kinds)
{
    // The vpn kind is left out, so the tunnel's own appearance is no network change. As a set, the
    // result also ignores order and duplicates.
    std::set<ConnectionKind> physical;
    for (ConnectionKind k : kinds)
        if (k != ConnectionKind::vpn)
            physical.insert(k);
    // The first report after an attach has nothing to be compared with and only sets the baseline.
    const bool emitNow = m_lastConnectionTypes && *m_lastConnectionTypes != physical;
    m_lastConnectionTypes = std::move(physical);
    if (emitNow)
        emitRetire();
}

void TunnelStatusWatcher::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        if (m_backgrounded) {
            m_backgrounded = false;
            emitRetire();
        }
        break;
    case Qt::ApplicationInactive:
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        m_backgrounded = true;
        break;
    }
}

void TunnelStatusWatcher::emitRetire()
{
    const auto now = Clock::instance().monotonic();
    if (m_lastEmitAt) {
        const auto since = now - *m_lastEmitAt;
        // With the 1000 ms interval, a call 400 ms after the last retirement is dropped and one
        // after exactly 1000 ms passes. A negative difference passes too, so it cannot block
        // retiring.
        if (since >= std::chrono::nanoseconds::zero() && since < kMinEmitInterval)
            return;
    }
    // Recorded before the hook runs, so a hook that throws uses up the interval as well.
    m_lastEmitAt = now;
    try {
        if (m_retire)
            m_retire();
    } catch (const std::exception &e) {
        qCDebug(lcConnection).noquote() << "[TunnelStatusWatcher] retiring the shared client failed: "
                + QString::fromUtf8(e.what());
    }
}

} // namespace tv
