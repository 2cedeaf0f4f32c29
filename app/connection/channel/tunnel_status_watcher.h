#pragma once
// Retires the shared HTTP client when its pooled connections may lead nowhere: the tunnel came
// up, went down or failed, the physical network changed, or the app came back from the
// background. At most once a second.
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include "connection/channel/qev_provider.h"
#include "services/connectivity.h"

namespace tv {

// What the root view attaches the watcher with, so it needs no more than this.
class TunnelStatusWatching {
public:
    virtual ~TunnelStatusWatching() = default;
    // Follows the holder's status from now on.
    virtual void follow(QevProvider *connection) = 0;
};

// The process-wide watcher; null until the watcher provides it when the library loads.
TunnelStatusWatching *&tunnelStatusWatcherSingleton();
// Lets the watcher (when there is one) follow the connection holder.
void attachTunnelStatusWatcher(TunnelStatusWatching *watcher, QevProvider *connection);

class TunnelStatusWatcher final : public TunnelStatusWatching {
public:
    static constexpr Millis kMinEmitInterval{1000};

    // The one watcher of the process, made on first use.
    static TunnelStatusWatcher &instance();

    TunnelStatusWatcher();
    ~TunnelStatusWatcher() override;

    void follow(QevProvider *connection) override;
    void attach(QevProvider *connection, std::function<apphost::TunnelStatus()> statusGetter);
    void detach();

    // The current connection types as the platform reports them.
    void onConnectionTypes(const std::vector<ConnectionKind> &kinds);
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // Retires the shared client unless that happened less than a second ago.
    void emitRetire();

    // What retiring does (tests count it).
    void setRetire(std::function<void()> retire) { m_retire = std::move(retire); }
    // Where connection-type changes come from (none: the system's); takes effect at attach.
    void setConnectionTypeStream(std::shared_ptr<ConnectionTypeStream> stream) { m_connectionTypes = std::move(stream); }

private:
    void onProviderChanged();

    QPointer<QevProvider> m_provider;
    std::function<apphost::TunnelStatus()> m_statusGetter;
    std::optional<apphost::TunnelStatus> m_lastStatus;
    bool m_statusChangeSeen = false;
    std::optional<std::set<ConnectionKind>> m_lastConnectionTypes;
    bool m_backgrounded = false;
    std::optional<std::chrono::nanoseconds> m_lastEmitAt; // monotonic
    QMetaObject::Connection m_providerConnection;
    QMetaObject::Connection m_lifecycleConnection;
    std::function<void()> m_retire;
    std::shared_ptr<ConnectionTypeStream> m_connectionTypes;
    std::shared_ptr<void> m_connectivitySubscription;
};

} // namespace tv
