// netextd lets nothing leave by the uplink around a tunnel of one address family: datagrams of
// both families are counted on the uplink of a private namespace while the tunnel runs, while
// its provider has crashed and the service has not yet torn it down, and after.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>

#include "netextd_fixture.h"
#include "testkit/test_async.h"
#include "tunnel_network.h"

namespace tv {
namespace {

using test::NetextdTest;

constexpr int kProbePort = 4242;
constexpr int kMarkerPort = 4243;
constexpr const char *kFar4 = "198.51.100.7";
constexpr const char *kFar6 = "2001:db8:7::7";

// An uplink "tv0" with both families and their default routes, its far end "tv1" watched by a
// packet socket.
class Uplink {
public:
    ~Uplink()
    {
        if (m_watch >= 0)
            ::close(m_watch);
    }

    bool setUp()
    {
        for (const char *command :
             {"link add tv0 type veth peer name tv1", "link set tv1 up", "link set tv0 up", "addr add 10.88.0.2/24 dev tv0",
              "-6 addr add fd88::2/64 dev tv0 nodad", "neigh add 10.88.0.1 lladdr 02:00:00:00:00:01 dev tv0 nud permanent",
              "-6 neigh add fd88::1 lladdr 02:00:00:00:00:01 dev tv0 nud permanent", "route add default via 10.88.0.1 dev tv0",
              "-6 route add default via fd88::1 dev tv0"})
            if (!test::ipCommand(QString::fromLatin1(command)))
                return false;
        m_watch = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = int(if_nametoindex("tv1"));
        return m_watch >= 0 && ::bind(m_watch, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }

    struct Count {
        int v4 = 0;
        int v6 = 0;
    };

    // Sends `probes` datagrams of each family to far addresses, then per family a marker with the
    // session's mark (which keeps the main table, so it always takes the uplink); the probes
    // that crossed the uplink before both markers did.
    Count leaked(int probes)
    {
        for (int i = 0; i < probes; ++i) {
            send(AF_INET, kProbePort, false);
            send(AF_INET6, kProbePort, false);
        }
        send(AF_INET, kMarkerPort, true);
        send(AF_INET6, kMarkerPort, true);
        Count count;
        bool marker4 = false, marker6 = false;
        pollfd p{m_watch, POLLIN, 0};
        while (!(marker4 && marker6) && ::poll(&p, 1, 3000) == 1) {
            unsigned char packet[2048];
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_watch, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &length);
            int port = -1;
            bool six = false;
            if (n >= 28 && from.sll_protocol == htons(ETH_P_IP) && packet[9] == IPPROTO_UDP) {
                const int header = (packet[0] & 0x0f) * 4;
                if (n >= header + 4)
                    port = packet[header + 2] << 8 | packet[header + 3];
            } else if (n >= 48 && from.sll_protocol == htons(ETH_P_IPV6) && packet[6] == IPPROTO_UDP) {
                port = packet[42] << 8 | packet[43];
                six = true;
            }
            if (port == kMarkerPort)
                (six ? marker6 : marker4) = true;
            else if (port == kProbePort)
                ++(six ? count.v6 : count.v4);
        }
        EXPECT_TRUE(marker4 && marker6) << "the markers did not cross the uplink";
        return count;
    }

private:
    static void send(int family, int port, bool marked)
    {
        const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (marked) {
            const unsigned mark = test::sessionMark();
            ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
        }
        sockaddr_storage to{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&to);
            a->sin_family = AF_INET;
            a->sin_port = htons(std::uint16_t(port));
            ::inet_pton(AF_INET, kFar4, &a->sin_addr);
            length = sizeof(sockaddr_in);
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(std::uint16_t(port));
            ::inet_pton(AF_INET6, kFar6, &a->sin6_addr);
            length = sizeof(sockaddr_in6);
        }
        // A family with no way out refuses at once (ENETUNREACH), which is the point.
        [[maybe_unused]] const auto sent = ::sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr *>(&to), length);
        ::close(fd);
    }

    int m_watch = -1;
};

TEST_F(NetextdTest, ASingleFamilyTunnelLetsNoDatagramOutByTheUplink)
{
    std::ifstream disabled("/proc/sys/net/ipv6/conf/all/disable_ipv6");
    int off = 1;
    if (!(disabled >> off) || off != 0)
        GTEST_SKIP() << "IPv6 is disabled on this machine";
    Uplink uplink;
    ASSERT_TRUE(uplink.setUp());
    ASSERT_TRUE(daemon.start());
    const auto before = uplink.leaked(3);
    ASSERT_EQ(before.v4, 3) << "without a tunnel both families take the uplink";
    ASSERT_EQ(before.v6, 3);

    const std::vector<std::pair<const char *, Json>> cases{
        {"IPv4 only", Json::parse(R"({"ipv4": {"addresses": [{"address": "10.99.0.2", "prefix": 30}],
                                               "includedRoutes": [{"destination": "0.0.0.0", "prefix": 0}]}})")},
        {"IPv6 only", Json::parse(R"({"ipv6": {"addresses": [{"address": "fd99::2", "prefix": 64}],
                                               "includedRoutes": [{"destination": "::", "prefix": 0}]}})")},
    };
    auto c = client();
    for (const auto &[name, settings] : cases) {
        const auto saved = saveConfiguration(*c, Json::object());
        c->addStatusObserver(saved.identifier, [] {});
        test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", settings}}.dump()}}));
        ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; })) << name;
        const auto connected = uplink.leaked(5);
        EXPECT_EQ(connected.v4, 0) << name;
        EXPECT_EQ(connected.v6, 0) << name;

        // The provider crashes while the service cannot yet tear the tunnel down.
        QFile record(daemon.stateDir() + QStringLiteral("/sessions/") + saved.identifier + QStringLiteral(".json"));
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        const long long provider = Json::parse(record.readAll().toStdString()).value("pid", 0LL);
        ASSERT_GT(provider, 0);
        const pid_t service = pid_t(daemon.process().processId());
        ::kill(service, SIGSTOP);
        ::kill(pid_t(provider), SIGKILL);
        const auto crashed = uplink.leaked(5);
        ::kill(service, SIGCONT);
        EXPECT_EQ(crashed.v4, 0) << name;
        EXPECT_EQ(crashed.v6, 0) << name;

        // Torn down with the session: both families take the uplink again.
        ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; })) << name;
        EXPECT_TRUE(test::tunnelGone()) << name;
        const auto after = uplink.leaked(2);
        EXPECT_EQ(after.v4, 2) << name;
        EXPECT_EQ(after.v6, 2) << name;
    }
}

} // namespace
} // namespace tv
