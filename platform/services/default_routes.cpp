/*
 * Finds the interfaces behind the default routes by speaking rtnetlink directly, and offers a
 * second socket that signals changes. A read opens one socket, dumps the routes, sorts them by
 * preference, then dumps the links and joins the two by interface index. Both dumps go through one
 * helper that walks the kernel's messages and turns failures into std::runtime_error. The watch
 * socket is separate from the read, and whoever opened it must close it.
 */
#include "services/default_routes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv {
namespace {

[[noreturn]] void fail(const char *what, int error) { throw std::runtime_error(std::string(what) + ": " + std::strerror(error)); }

// One rtnetlink socket for the dumps of one read.
class RouteSocket {
public:
    RouteSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        if (m_fd < 0)
            fail("netlink connect failed", errno);
    }
    ~RouteSocket() { ::close(m_fd); }
    RouteSocket(const RouteSocket &) = delete;
    RouteSocket &operator=(const RouteSocket &) = delete;

    // Asks for a dump of `type` (a request header of the family given by `header`) and hands each
    // message of the answer to `each`. Throws on a failed send, read or an error the kernel reports.
    template <typename Header, typename Each>
    void dump(std::uint16_t type, const Header &header, const char *what, Each &&each)
    {
        struct {
            nlmsghdr message;
            Header header;
        } request{};
        // The length counts the netlink header plus the request's own header: 16 + 12 = 28 bytes
        // for an rtmsg, 16 + 16 = 32 for an ifinfomsg.
        request.message.nlmsg_len = NLMSG_LENGTH(sizeof(Header));
        request.message.nlmsg_type = type;
        request.message.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        // The first dump on a socket is number 1, the next 2; the answer loop uses the number to
        // skip messages left from an earlier request.
        request.message.nlmsg_seq = ++m_seq;
        request.header = header;
        if (::send(m_fd, &request, request.message.nlmsg_len, 0) < 0)
            fail(what, errno);
        alignas(nlmsghdr) char buffer[32768];
        // A dump may arrive as several datagrams of several messages each, so reading goes on
        // until NLMSG_DONE, whatever the size of one datagram.
        for (;;) {
            iovec part{buffer, sizeof buffer};
            msghdr received{};
            received.msg_iov = &part;
            received.msg_iovlen = 1;
            const ssize_t got = ::recvmsg(m_fd, &received, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                fail(what, errno);
            // A cut datagram would lose routes or links silently, so it counts as a failure.
            if (received.msg_flags & MSG_TRUNC)
                fail(what, EMSGSIZE);
            int left = int(got);
            for (auto *m = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
                if (m->nlmsg_seq != m_seq)
                    continue;
                if (m->nlmsg_type == NLMSG_DONE)
                    return;
                // The kernel reports errors as negative errno values, so -1 turns into 1 (EPERM);
                // zero is an acknowledgement, not the end of the dump.
                if (m->nlmsg_type == NLMSG_ERROR) {
                    const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(m));
                    if (error->error != 0)
                        fail(what, -error->error);
                    continue;
                }
                if (m->nlmsg_type == NLMSG_NOOP)
                    continue;
                each(m);
            }
        }
    }

private:
    int m_fd;
    std::uint32_t m_seq = 0;
};

template <typename T>
T attributeValue(const rtattr *a)
{
    T value{};
    std::memcpy(&value, RTA_DATA(a), std::min<std::size_t>(sizeof value, RTA_PAYLOAD(a)));
    return value;
}

// The payload normally counts the closing zero, so "eth0" comes as 5 bytes and gives 4 characters;
// strnlen keeps the scan inside the attribute when there is none.
std::string attributeText(const rtattr *a)
{
    const char *text = static_cast<const char *>(RTA_DATA(a));
    return std::string(text, strnlen(text, RTA_PAYLOAD(a)));
}

bool sysNetHas(const QString &ifname, const QString &entry)
{
    // The two-argument arg fills both places in one pass, so a percent sign in the interface name
    // is not taken for a place marker.
    return QFileInfo::exists(QStringLiteral("/sys/class/net/%1/%2").arg(ifname, entry));
}

bool isWwan(const QString &ifname)
{
    QFile uevent(QStringLiteral("/sys/class/net/%1/uevent").arg(ifname));
    if (uevent.open(QIODevice::ReadOnly) && uevent.readAll().contains("DEVTYPE=wwan"))
        return true;
    return ifname.startsWith(QLatin1String("wwan"));
}

// `type` is the link's driver kind ("tun", "wireguard", ...; empty when it names none).
ConnectionKind classify(const std::string &ifname, const std::string &type, unsigned arp)
{
    const QString name = QString::fromStdString(ifname);
    const QString kind = QString::fromStdString(type);

    static const QStringList tunnelKinds{QStringLiteral("tun"),  QStringLiteral("wireguard"), QStringLiteral("ipip"),
                                         QStringLiteral("gre"),  QStringLiteral("sit"),       QStringLiteral("vti"),
                                         QStringLiteral("vti6"), QStringLiteral("xfrm"),      QStringLiteral("ip6tnl")};
    // The order of the tests matters: Bluetooth, Wi-Fi and many modem links also report
    // ARPHRD_ETHER, so the Ethernet test must stay behind theirs or it would claim them. A link
    // with ARPHRD_ETHER and a phy80211 entry thus gives wifi, not ethernet.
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

struct DefaultRoute {
    int ifindex = 0;
    bool mainTable = false;
    std::uint32_t metric = 0;
};

struct Link {
    int index = 0;
    std::string name;
    std::string type;
    unsigned arp = 0;
    // The administrative state (IFF_UP); it does not say that a cable or a signal is present.
    bool up = false;
};

// Default routes of every table but the local one: a tunnel often routes through its own table
// with a policy rule in front of the main one.
std::vector<DefaultRoute> readDefaultRoutes(RouteSocket &socket, bool mainTableOnly)
{
    std::vector<DefaultRoute> defaults;
    rtmsg ask{};
    ask.rtm_family = AF_UNSPEC;
    socket.dump(RTM_GETROUTE, ask, "reading routes failed", [&](const nlmsghdr *m) {
        if (m->nlmsg_type != RTM_NEWROUTE || m->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(m));
        // The header's table field is one byte wide, so an id above 255 comes only in the
        // RTA_TABLE attribute, which overrides it below.
        std::uint32_t table = route->rtm_table;
        std::uint32_t metric = 0;
        int oif = 0;
        const rtattr *multipath = nullptr;
        int left = int(RTM_PAYLOAD(m));
        for (const rtattr *a = RTM_RTA(route); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type == RTA_TABLE)
                table = attributeValue<std::uint32_t>(a);
            else if (a->rta_type == RTA_PRIORITY)
                metric = attributeValue<std::uint32_t>(a);
            else if (a->rta_type == RTA_OIF)
                oif = attributeValue<int>(a);
            else if (a->rta_type == RTA_MULTIPATH)
                multipath = a;
        }
        // A default route has destination length 0. The type test leaves out entries such as
        // unreachable or blackhole, which carry no traffic.
        if (table == RT_TABLE_LOCAL || route->rtm_type != RTN_UNICAST || route->rtm_dst_len != 0)
            return;
        if (mainTableOnly && table != RT_TABLE_MAIN)
            return;
        const auto add = [&](int ifindex) {
            if (ifindex > 0)
                defaults.push_back({ifindex, table == RT_TABLE_MAIN, metric});
        };
        if (!multipath) {
            add(oif);
            return;
        }
        int hops = int(RTA_PAYLOAD(multipath));
        // Each hop states its own length, which must cover its header and fit in what is left;
        // this also keeps a zero length from looping forever. With two 16-byte hops, the count
        // goes 32, 16, 0. It is lowered before the pointer moves on, because it needs the current
        // hop's length.
        for (const auto *hop = static_cast<const rtnexthop *>(RTA_DATA(multipath));
             hops >= int(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= hops;
             hops -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop))
            add(hop->rtnh_ifindex);
    });
    return defaults;
}

std::vector<Link> readLinks(RouteSocket &socket)
{
    std::vector<Link> links;
    ifinfomsg ask{};
    ask.ifi_family = AF_UNSPEC;
    socket.dump(RTM_GETLINK, ask, "reading links failed", [&](const nlmsghdr *m) {
        if (m->nlmsg_type != RTM_NEWLINK || m->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        const auto *info = static_cast<const ifinfomsg *>(NLMSG_DATA(m));
        Link link{info->ifi_index, {}, {}, info->ifi_type, (info->ifi_flags & IFF_UP) != 0};
        int left = int(IFLA_PAYLOAD(m));
        for (const rtattr *a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type == IFLA_IFNAME) {
                link.name = attributeText(a);
            } else if (a->rta_type == IFLA_LINKINFO) {
                int inner = int(RTA_PAYLOAD(a));
                for (const auto *i = static_cast<const rtattr *>(RTA_DATA(a)); RTA_OK(i, inner); i = RTA_NEXT(i, inner))
                    if (i->rta_type == IFLA_INFO_KIND)
                        link.type = attributeText(i);
            }
        }
        links.push_back(std::move(link));
    });
    return links;
}

} // namespace

std::vector<DefaultRouteLink> readDefaultRouteLinks(bool mainTableOnly)
{
    RouteSocket socket;
    std::vector<DefaultRoute> defaults = readDefaultRoutes(socket, mainTableOnly);
    // Policy tables first (they win when present), then by metric.
    std::stable_sort(defaults.begin(), defaults.end(), [](const DefaultRoute &a, const DefaultRoute &b) {
        // With wlan0 (main, 600), eth0 (main, 100) and tun0 (own table, 0) the order becomes tun0,
        // eth0, wlan0. Entries equal in both keep the order the kernel gave.
        if (a.mainTable != b.mainTable)
            return !a.mainTable;
        return a.metric < b.metric;
    });
    if (defaults.empty())
        return {};
    const std::vector<Link> links = readLinks(socket);

    std::vector<DefaultRouteLink> found;
    std::vector<int> seen;
    for (const auto &route : defaults) {
        if (std::find(seen.begin(), seen.end(), route.ifindex) != seen.end())
            continue;
        // Marked before the link is checked, so an interface skipped as down or gone is not looked
        // up again for its next route.
        seen.push_back(route.ifindex);
        const auto link = std::find_if(links.begin(), links.end(), [&](const Link &l) { return l.index == route.ifindex; });
        if (link == links.end() || !link->up)
            continue;
        found.push_back({route.ifindex, link->name, classify(link->name, link->type, link->arp)});
    }
    return found;
}

int openRouteChangeSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        throw std::runtime_error(std::string("netlink watch failed: ") + std::strerror(errno));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Kept aside because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("netlink watch failed: ") + std::strerror(error));
    }
    return fd;
}

void drainRouteChanges(int fd)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // ENOBUFS reports that the kernel dropped messages for lack of room; the socket still
        // works, so draining goes on. An empty queue (EAGAIN) ends it. A message longer than the
        // buffer is cut, which does no harm as the contents are ignored.
        if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS)))
            continue;
        return;
    }
}

} // namespace tv
