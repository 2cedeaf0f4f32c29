#include "services/connectivity.h"

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>

namespace tv {
namespace {

// Frees a libnl object when it goes out of scope.
template <typename T, void (*Free)(T *)>
struct NlHandle {
    T *p = nullptr;
    NlHandle() = default;
    NlHandle(const NlHandle &) = delete;
    NlHandle &operator=(const NlHandle &) = delete;
    ~NlHandle()
    {
        if (p)
            Free(p);
    }
};

void freeCache(nl_cache *cache)
{
    nl_cache_free(cache);
}

bool sysNetHas(const QString &ifname, const QString &entry)
{
    return QFileInfo::exists(QStringLiteral("/sys/class/net/%1/%2").arg(ifname, entry));
}

bool isWwan(const QString &ifname)
{
    QFile uevent(QStringLiteral("/sys/class/net/%1/uevent").arg(ifname));
    if (uevent.open(QIODevice::ReadOnly) && uevent.readAll().contains("DEVTYPE=wwan"))
        return true;
    return ifname.startsWith(QLatin1String("wwan"));
}

ConnectionKind classify(rtnl_link *link)
{
    const QString name = QString::fromUtf8(rtnl_link_get_name(link));
    const char *type = rtnl_link_get_type(link);  // the driver kind ("tun", "wireguard", ...), may be null
    const QString kind = type ? QString::fromLatin1(type) : QString();
    const unsigned arp = rtnl_link_get_arptype(link);

    static const QStringList tunnelKinds{QStringLiteral("tun"), QStringLiteral("wireguard"), QStringLiteral("ipip"),
                                         QStringLiteral("gre"), QStringLiteral("sit"), QStringLiteral("vti"),
                                         QStringLiteral("vti6"), QStringLiteral("xfrm"), QStringLiteral("ip6tnl")};
    if (tunnelKinds.contains(kind) || arp == ARPHRD_NONE || arp == ARPHRD_PPP || arp == ARPHRD_TUNNEL
        || arp == ARPHRD_TUNNEL6)
        return ConnectionKind::vpn;
    if (name.startsWith(QLatin1String("bnep")))
        return ConnectionKind::bluetooth;
    if (sysNetHas(name, QStringLiteral("wireless")) || sysNetHas(name, QStringLiteral("phy80211")))
        return ConnectionKind::wifi;
    if (arp == ARPHRD_RAWIP || isWwan(name))
        return ConnectionKind::mobile;
    if (arp == ARPHRD_ETHER)
        return ConnectionKind::ethernet;
    return ConnectionKind::other;
}

struct DefaultRoute {
    int ifindex = 0;
    bool mainTable = false;
    std::uint32_t metric = 0;
};

class SystemConnectivity : public ConnectivityService {
public:
    QCoro::Task<std::vector<ConnectionKind>> activeConnections() override
    {
        co_return readActiveConnectionKinds();
    }

    QCoro::Task<QStringList> lookupHost(QString host) override
    {
        struct State {
            std::optional<QHostInfo> info;
            std::coroutine_handle<> waiter;
        };
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->info.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            void await_resume() const noexcept {}
        };
        auto state = std::make_shared<State>();
        auto *context = new QObject();
        QHostInfo::lookupHost(host, context, [state, context](const QHostInfo &info) {
            state->info = info;
            context->deleteLater();
            if (auto waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        });
        co_await Awaiter{state};
        const QHostInfo &info = *state->info;
        if (info.error() != QHostInfo::NoError)
            throw std::runtime_error(info.errorString().toStdString());
        QStringList addresses;
        for (const QHostAddress &address : info.addresses())
            addresses << address.toString();
        co_return addresses;
    }
};

} // namespace

QString connectionKindName(ConnectionKind kind)
{
    switch (kind) {
    case ConnectionKind::none: return QStringLiteral("none");
    case ConnectionKind::bluetooth: return QStringLiteral("bluetooth");
    case ConnectionKind::wifi: return QStringLiteral("wifi");
    case ConnectionKind::ethernet: return QStringLiteral("ethernet");
    case ConnectionKind::mobile: return QStringLiteral("mobile");
    case ConnectionKind::vpn: return QStringLiteral("vpn");
    case ConnectionKind::satellite: return QStringLiteral("satellite");
    case ConnectionKind::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

std::vector<ConnectionKind> readActiveConnectionKinds()
{
    NlHandle<nl_sock, nl_socket_free> sock;
    sock.p = nl_socket_alloc();
    if (!sock.p)
        throw std::runtime_error("netlink socket could not be allocated");
    if (const int err = nl_connect(sock.p, NETLINK_ROUTE); err < 0)
        throw std::runtime_error(std::string("netlink connect failed: ") + nl_geterror(err));

    NlHandle<nl_cache, freeCache> routes;
    if (const int err = rtnl_route_alloc_cache(sock.p, AF_UNSPEC, 0, &routes.p); err < 0)
        throw std::runtime_error(std::string("reading routes failed: ") + nl_geterror(err));
    NlHandle<nl_cache, freeCache> links;
    if (const int err = rtnl_link_alloc_cache(sock.p, AF_UNSPEC, &links.p); err < 0)
        throw std::runtime_error(std::string("reading links failed: ") + nl_geterror(err));

    // Default routes of every table but the local one: a tunnel often routes through its own
    // table with a policy rule in front of the main one.
    std::vector<DefaultRoute> defaults;
    for (nl_object *obj = nl_cache_get_first(routes.p); obj; obj = nl_cache_get_next(obj)) {
        auto *route = reinterpret_cast<rtnl_route *>(obj);
        const std::uint32_t table = rtnl_route_get_table(route);
        if (table == RT_TABLE_LOCAL || rtnl_route_get_type(route) != RTN_UNICAST)
            continue;
        nl_addr *dst = rtnl_route_get_dst(route);
        if (dst && nl_addr_get_prefixlen(dst) != 0)
            continue;
        for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
            rtnl_nexthop *hop = rtnl_route_nexthop_n(route, i);
            if (const int ifindex = rtnl_route_nh_get_ifindex(hop); ifindex > 0)
                defaults.push_back({ifindex, table == RT_TABLE_MAIN, rtnl_route_get_priority(route)});
        }
    }
    // Policy tables first (they win when present), then by metric.
    std::stable_sort(defaults.begin(), defaults.end(), [](const DefaultRoute &a, const DefaultRoute &b) {
        if (a.mainTable != b.mainTable)
            return !a.mainTable;
        return a.metric < b.metric;
    });

    std::vector<ConnectionKind> kinds;
    std::vector<int> seen;
    for (const auto &route : defaults) {
        if (std::find(seen.begin(), seen.end(), route.ifindex) != seen.end())
            continue;
        seen.push_back(route.ifindex);
        rtnl_link *link = rtnl_link_get(links.p, route.ifindex);
        if (!link)
            continue;
        const bool up = (rtnl_link_get_flags(link) & IFF_UP) != 0;
        if (up)
            kinds.push_back(classify(link));
        rtnl_link_put(link);
    }
    if (kinds.empty())
        kinds.push_back(ConnectionKind::none);
    return kinds;
}

std::shared_ptr<ConnectivityService> ConnectivityService::system()
{
    static const auto service = std::make_shared<SystemConnectivity>();
    return service;
}

} // namespace tv
