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
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>

#include "netext/wire.h"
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

// The UDP destination port of a packet a packet socket read (IPv4 or IPv6), or -1; `six` says
// which family.
int udpPortOf(const unsigned char *packet, ssize_t n, const sockaddr_ll &from, bool *six)
{
    *six = false;
    if (n >= 28 && from.sll_protocol == htons(ETH_P_IP) && packet[9] == IPPROTO_UDP) {
        const int header = (packet[0] & 0x0f) * 4;
        return n >= header + 4 ? packet[header + 2] << 8 | packet[header + 3] : -1;
    }
    if (n >= 48 && from.sll_protocol == htons(ETH_P_IPV6) && packet[6] == IPPROTO_UDP) {
        *six = true;
        return packet[42] << 8 | packet[43];
    }
    return -1;
}

// A packet socket on `device`: what crosses it, in both directions.
int watchDevice(const char *device)
{
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = int(if_nametoindex(device));
    if (fd >= 0 && (at.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
        m_watch = watchDevice("tv1");
        return m_watch >= 0;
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
            bool six = false;
            const int port = udpPortOf(packet, n, from, &six);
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

// The IPv4 datagrams to `port` that `watch` (a packet socket) sees within `ms` ms, stopping
// once `expected` came.
int datagramsTo(int watch, int port, int expected, int ms)
{
    int count = 0;
    pollfd p{watch, POLLIN, 0};
    QElapsedTimer waited;
    waited.start();
    while (count < expected && waited.elapsed() < ms && ::poll(&p, 1, int(std::max<qint64>(1, ms - waited.elapsed()))) == 1) {
        unsigned char packet[2048];
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(watch, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &length);
        bool six = false;
        count += udpPortOf(packet, n, from, &six) == port && !six;
    }
    return count;
}

// Sends `message` on `fd` with the descriptor `passed` attached, as a provider does.
bool sendWithDescriptor(int fd, const Json &message, int passed)
{
    const std::string bytes = netext::encodeMessage(message);
    iovec iov{const_cast<char *>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// The first message of `kind` that arrives on `fd` (within a few seconds), or null.
Json awaitKind(int fd, const std::string &kind)
{
    for (int i = 0; i < 16; ++i)
        for (const Json &m : test::receive(fd, 1))
            if (m.value("kind", "") == kind)
                return m;
    return nullptr;
}

// A user's mark keeps that user's own sockets out of its own tunnel only: through another user's
// full tunnel they go into that tunnel, while the other session runs and after it ended.
TEST_F(NetextdTest, AnotherUsersMarkedSocketStillGoesIntoTheFullTunnel)
{
    Uplink uplink;
    ASSERT_TRUE(uplink.setUp());
    ASSERT_TRUE(daemon.start({QStringLiteral("--allow-uid"), QString::number(test::kNobody)}));
    const std::string path = daemon.socketPath().toStdString();
    // Root's full tunnel, in the first slot.
    auto c = client();
    const auto saved = saveConfiguration(*c, Json::object());
    c->addStatusObserver(saved.identifier, [] {});
    test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", Json{{"settings", test::kTunnelSettings}}.dump()}}));
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }));
    const unsigned rootMark = test::sessionMark(0);
    ASSERT_NE(rootMark, 0u);
    const int tunnel = watchDevice("utun0");
    const int uplinkWatch = watchDevice("tv1");
    ASSERT_GE(tunnel, 0);
    ASSERT_GE(uplinkWatch, 0);

    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const auto say = [](int fd, char c) { return ::write(fd, &c, 1) == 1; };
    const auto hear = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        return ::poll(&p, 1, 30000) == 1 && ::read(fd, &c, 1) == 1 ? c : '\0';
    };
    // The other user's own program is its session's provider: it has a socket of its own marked
    // through its session, sends through it, ends the session and sends again.
    test::AsUser other(test::kNobody, [&]() -> Json {
        const int s = test::helloConnection(path);
        const Json launch = s < 0 ? Json("no hello") : test::saveAndStartOwnProvider(s);
        if (!launch.is_object())
            return launch;
        // Its provider is a process of its own, which the session ends with: the socket it
        // has marked is shared with this one, which goes on sending after the session.
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int marking[2];
        if (::pipe(marking) != 0)
            return "no pipe";
        const pid_t providerPid = ::fork();
        if (providerPid == 0) {
            // Its attach is answered with the start.
            const int provider = test::attachProvider(path, launch);
            if (provider < 0)
                ::_exit(1);
            test::sendMessage(provider, Json{{"kind", "setTunnelSettings"}, {"id", 1}, {"settings", Json::parse(R"({"ipv4": {
                                                     "addresses": [{"address": "10.66.0.2", "prefix": 24}],
                                                     "includedRoutes": [{"destination": "10.66.0.0", "prefix": 24}]}})")}});
            const Json applied = awaitKind(provider, "settingsApplied");
            if (!applied.is_object() || applied.contains("error")
                || !sendWithDescriptor(provider, Json{{"kind", "markSocket"}, {"id", 2}, {"fd", true}}, udp))
                ::_exit(1);
            const Json marked = awaitKind(provider, "socketMarked");
            const std::string told = marked.is_object() && !marked.contains("error") ? applied["mark"].dump() : "0";
            if (::write(marking[1], told.data(), told.size()) != ssize_t(told.size()))
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(marking[1]);
        char told[32] = {};
        const ssize_t toldLength = ::read(marking[0], told, sizeof told - 1);
        ::close(marking[0]);
        unsigned mark = 0;
        socklen_t length = sizeof mark;
        if (toldLength <= 0 || ::getsockopt(udp, SOL_SOCKET, SO_MARK, &mark, &length) != 0) {
            ::kill(providerPid, SIGKILL);
            return "not marked";
        }
        sockaddr_in far{};
        far.sin_family = AF_INET;
        far.sin_port = htons(kProbePort);
        ::inet_pton(AF_INET, kFar4, &far.sin_addr);
        const auto send5 = [&] {
            for (int i = 0; i < 5; ++i)
                ::sendto(udp, "probe", 5, 0, reinterpret_cast<sockaddr *>(&far), sizeof far);
        };
        for (const bool running : {true, false}) {
            if (!running) {
                ::kill(providerPid, SIGKILL);
                ::waitpid(providerPid, nullptr, 0);
                bool ended = false;
                for (int i = 0; i < 16 && !ended; ++i)
                    for (const Json &m : test::receive(s, 1))
                        ended |= m.value("kind", "") == "status" && m.value("status", 0) == 1;
                if (!ended)
                    return "not ended";
            }
            if (!say(toParent[1], 'r') || hear(toChild[0]) != 'g')
                return "not told";
            send5();
            if (!say(toParent[1], 's'))
                return "not told";
        }
        ::close(s);
        return Json{{"mark", mark}, {"told", Json::parse(std::string(told, std::size_t(toldLength)), nullptr, false)}};
    });
    struct Seen {
        int tunnel, uplink;
        Json rules; // those that honour the other user's mark
    } seen[2]{};
    unsigned otherMark = 0;
    for (Seen &phase : seen) {
        ASSERT_EQ(hear(toParent[0]), 'r');
        if (!otherMark)
            otherMark = test::sessionMark(1);
        phase.rules = Json::array();
        for (const auto &rule : test::ipJson({QStringLiteral("rule"), QStringLiteral("show")}))
            if (rule.contains("fwmark") && std::stoul(rule["fwmark"].get<std::string>(), nullptr, 16) == otherMark)
                phase.rules.push_back(rule["priority"]);
        ASSERT_TRUE(say(toChild[1], 'g'));
        ASSERT_EQ(hear(toParent[0]), 's');
        phase.tunnel = datagramsTo(tunnel, kProbePort, 5, 2000);
        phase.uplink = datagramsTo(uplinkWatch, kProbePort, 5, 300);
    }
    const Json outcome = other.result();
    ::close(tunnel);
    ::close(uplinkWatch);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
    ASSERT_TRUE(outcome.is_object()) << outcome.dump();
    // The other user's socket carries its session's mark, as the service told its provider.
    EXPECT_EQ(outcome["mark"], otherMark);
    EXPECT_EQ(outcome["told"], otherMark);
    EXPECT_NE(otherMark, rootMark);
    // Only its own session's rule honours it, and nothing once that session ended.
    EXPECT_EQ(seen[0].rules, Json::array({5202}));
    EXPECT_EQ(seen[1].rules, Json::array());
    for (const Seen &phase : seen) {
        SCOPED_TRACE(&phase == seen ? "while the other session runs" : "after it ended");
        EXPECT_EQ(phase.tunnel, 5);
        EXPECT_EQ(phase.uplink, 0);
    }
}

} // namespace
} // namespace tv
