#pragma once
// Which kinds of connection carry traffic now (from the kernel's default routes), and the
// system's host-name resolver, which stands in when the routes cannot be read.
#include <functional>
#include <memory>
#include <vector>

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace tv {

enum class ConnectionKind { none, bluetooth, wifi, ethernet, mobile, vpn, satellite, other };

// "none", "bluetooth", "wifi", ...
QString connectionKindName(ConnectionKind kind);

class ConnectivityService {
public:
    virtual ~ConnectivityService() = default;

    // The kinds of the interfaces that hold a default route, best route first; {none} when
    // there is no default route. Throws when the system cannot be asked.
    virtual QCoro::Task<std::vector<ConnectionKind>> activeConnections() = 0;
    // The addresses the system resolver gives for `host` (text forms). Throws on a failed
    // lookup. Has no time limit of its own.
    virtual QCoro::Task<QStringList> lookupHost(QString host) = 0;

    // The machine's own service (rtnetlink and the system resolver).
    static std::shared_ptr<ConnectivityService> system();
};

// The connection kinds as they change: each subscriber hears the current kinds once, soon after it
// subscribed, and again whenever they differ from what it heard last.
class ConnectionTypeStream {
public:
    using Listener = std::function<void(const std::vector<ConnectionKind> &)>;
    virtual ~ConnectionTypeStream() = default;
    // Listens while the returned handle lives; dropping it ends the subscription. Throws when the
    // system cannot be watched.
    virtual std::shared_ptr<void> subscribe(Listener listener) = 0;

    // The machine's own stream (rtnetlink link and route changes), one per process.
    static std::shared_ptr<ConnectionTypeStream> system();
    // While held, the machine's stream reads nothing: subscribers hear the current kinds once it
    // is released (the App holds it until its first frame is drawn, so the route read waits
    // until then). Not held unless asked.
    static void holdSystemReads();
    static void releaseSystemReads();
};

// The rtnetlink read behind the system service; throws std::runtime_error when netlink fails.
std::vector<ConnectionKind> readActiveConnectionKinds();

} // namespace tv
