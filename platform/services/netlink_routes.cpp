// The rtnetlink read through libnl, in a module of its own: the App loads it (and libnl with it)
// when it first asks, not at every start.
#include "services/default_routes.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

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
        // A null pointer is left alone, so a handle whose allocation failed can go out of scope
        // like the others.
        if (p)
            Free(p);
    }
};

void freeCache(nl_cache *cache) { nl_cache_free(cache); }

bool sysNetHas(const QString &ifname, const QString &entry)
{
    return QFileInfo::exists(QStringLiteral("/sys/class/net/%1/%2").arg(ifname, entry));
}

bool isWwan(const QString &ifname)
{
    QFile uevent(QStringLiteral("/sys/class/net/%1/uevent").arg(ifname));
    // The device type from the driver decides first; the name prefix is the fallback when uevent
    // cannot be read or does not say wwan.
    if (uevent.open(QIODevice::ReadOnly) && uevent.readAll().contains("DEVTYPE=wwan"))
        return true;
    return ifname.startsWith(QLatin1String("wwan"));
}

ConnectionKind classify(rtnl_link *link)
{
    const QString name = QString::fromUtf8(rtnl_link_get_name(link));
    const char *type = rtnl_link_get_type(link); // the driver kind ("tun", "wireguard", ...), may be null
    // A missing type becomes an empty string, which matches no tunnel kind, so the tests below go
    // by hardware type, name and sysfs entries.
    const QString kind = type ? QString::fromLatin1(type) : QString();
    const unsigned arp = rtnl_link_get_arptype(link);

    static const QStringList tunnelKinds{QStringLiteral("tun"),  QStringLiteral("wireguard"), QStringLiteral("ipip"),
                                         QStringLiteral("gre"),  QStringLiteral("sit"),       QStringLiteral("vti"),
                                         QStringLiteral("vti6"), QStringLiteral("xfrm"),      QStringLiteral("ip6tnl")};
    // Either the driver kind or the hardware type is enough. A tap device has the kind "tun" but
    // reports ARPHRD_ETHER, so this test makes it vpn; behind the Ethernet test it would come out
    // as ethernet.
    if (tunnelKinds.contains(kind) || arp == ARPHRD_NONE || arp == ARPHRD_PPP || arp == ARPHRD_TUNNEL || arp == ARPHRD_TUNNEL6)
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

// One entry per next hop, not per route, so a route over two interfaces gives two entries with the
// same metric.
struct DefaultRoute {
    int ifindex = 0;
    bool mainTable = false;
    std::uint32_t metric = 0;
};

// Joins libnl's route and link caches by interface index: collects the default routes, sorts them
// by preference, then keeps the first entry of each interface that is up. Throws
// std::runtime_error when the socket or either cache cannot be had. The handles release in reverse
// order of declaration, so the caches go before the socket.
std::vector<DefaultRouteLink> readWithLibnl(bool mainTableOnly)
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
        if (mainTableOnly && table != RT_TABLE_MAIN)
            continue;
        nl_addr *dst = rtnl_route_get_dst(route);
        // No destination and a destination of prefix length 0 both count as a default route; a /8,
        // for example, is skipped.
        if (dst && nl_addr_get_prefixlen(dst) != 0)
            continue;
        for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
            rtnl_nexthop *hop = rtnl_route_nexthop_n(route, i);
            // An index of 0 names no interface, so nothing is kept for that hop.
            if (const int ifindex = rtnl_route_nh_get_ifindex(hop); ifindex > 0)
                defaults.push_back({ifindex, table == RT_TABLE_MAIN, rtnl_route_get_priority(route)});
        }
    }
    // Policy tables first (they win when present), then by metric.
    std::stable_sort(defaults.begin(), defaults.end(), [](const DefaultRoute &a, const DefaultRoute &b) {
        // The table counts before the metric: a policy route with metric 500 sorts ahead of a
        // main-table route with metric 100.
        if (a.mainTable != b.mainTable)
            return !a.mainTable;
        return a.metric < b.metric;
    });

    std::vector<DefaultRouteLink> found;
    std::vector<int> seen;
    for (const auto &route : defaults) {
        if (std::find(seen.begin(), seen.end(), route.ifindex) != seen.end())
            continue;
        // Recorded even when the link turns out to be down or missing, so a second route over it
        // (say IPv6 after IPv4) does not repeat the check.
        seen.push_back(route.ifindex);
        rtnl_link *link = rtnl_link_get(links.p, route.ifindex);
        if (!link)
            continue;
        const bool up = (rtnl_link_get_flags(link) & IFF_UP) != 0;
        if (up) {
            const char *name = rtnl_link_get_name(link);
            found.push_back({route.ifindex, name ? name : "", classify(link)});
        }
        // Gives back the reference that rtnl_link_get took. It comes after the push, because the
        // name points into the link and is copied only there.
        rtnl_link_put(link);
    }
    return found;
}

} // namespace
} // namespace tv

// The module's one entry (found by name, see default_routes.cpp): false with `error` set when
// netlink failed.
extern "C" __attribute__((visibility("default"))) bool
tarnvale_read_default_route_links(bool mainTableOnly, std::vector<tv::DefaultRouteLink> *out, std::string *error)
{
    // Exceptions become a message here, since the caller gets only a bool. The list is replaced
    // only after a complete read, so on failure it keeps what it held; the error text is written
    // only on failure.
    try {
        *out = tv::readWithLibnl(mainTableOnly);
        return true;
    } catch (const std::exception &e) {
        *error = e.what();
        return false;
    }
}
