// A tunnel session of the real provider through netextd in a private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <QFile>
#include <QTemporaryDir>

#include "netext/netext_client.h"
#include "platform/netextd_harness.h"
#include "support/test_async.h"

using namespace tv;

namespace {

const char *kConfig = R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"],"route_address":["10.88.0.0/16"],
  "auto_route":true,"mtu":1400,"dns_server":"172.19.0.2"}],"outbounds":[{"type":"direct"}]})";

bool tunnelGone()
{
    return test::ipJson({"link", "show", "utun0"}).empty() && test::ipJson({"rule", "show", "table", "5100"}).empty();
}

// One ICMP echo request over a raw socket (there may be no ping program); true when the answer
// comes back within 3 s.
bool echoAnswered(const char *address)
{
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &to.sin_addr);
    unsigned char request[16] = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 't', 'a', 'r', 'n', 'v', 'a', 'l', 'e'};
    unsigned sum = 0;
    for (int i = 0; i < 16; i += 2)
        sum += unsigned(request[i] << 8 | request[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    request[2] = static_cast<unsigned char>(~sum >> 8);
    request[3] = static_cast<unsigned char>(~sum);
    bool answered = false;
    if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == sizeof request) {
        pollfd p{fd, POLLIN, 0};
        while (!answered && ::poll(&p, 1, 3000) == 1) {
            unsigned char reply[128];
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            if (n < 28)
                break;
            const int header = (reply[0] & 0x0f) * 4;
            answered = reply[header] == 0 && reply[header + 4] == 0x12 && reply[header + 5] == 0x34;
        }
    }
    ::close(fd);
    return answered;
}

} // namespace

TEST(KelvarnSession, StartGivesTheTunnelOfTheOptionsAnswersPingAndStopLeavesNothing)
{
    if (const auto why = test::enterPrivateNetwork())
        GTEST_SKIP() << "tunnel test skipped: " << *why;
    QTemporaryDir containers;
    qputenv("TARNVALE_SYSTEM_CONTAINERS", containers.path().toUtf8());
    test::NetextdInstance daemon;
    ASSERT_TRUE(daemon.start());
    auto c = std::make_shared<netext::NetextClient>(netext::NetextClient::Options{daemon.socketPath(), "com.brenmoor.tarnvale", {}});
    netext::TunnelProviderManager m;
    m.localizedDescription = "Tarnvale";
    m.enabled = true;
    m.protocolConfiguration = netext::TunnelProviderProtocol{"com.brenmoor.tarnvale.service", "Tarnvale", Json{{"config", kConfig}}};
    const auto saved = test::awaitTask(c->saveToPreferences(m));
    c->addStatusObserver(saved.identifier, [] {});
    test::awaitTask(c->startVPNTunnel(saved.identifier, Json{{"config", kConfig}}));
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Connected; }, 10000));

    const Json link = test::ipJson({"addr", "show", "utun0"});
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0]["mtu"], 1400);
    bool hasAddress = false;
    for (const auto &a : link[0]["addr_info"])
        hasAddress |= a["local"] == "172.19.0.1" && a["prefixlen"] == 30;
    EXPECT_TRUE(hasAddress) << link.dump();
    const Json routes = test::ipJson({"route", "show", "table", "5100"});
    bool hasRoute = false;
    for (const auto &r : routes)
        hasRoute |= r.value("dst", "") == "10.88.0.0/16";
    EXPECT_TRUE(hasRoute) << routes.dump();
    QFile resolv(daemon.resolvConf());
    ASSERT_TRUE(resolv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(resolv.readAll().contains("nameserver 172.19.0.2"));

    // The platform it stands in for stops providers at 50 MiB; kelvarn keeps under 20 MiB.
    QFile record(daemon.stateDir() + "/sessions/" + saved.identifier + ".json");
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const long long pid = Json::parse(record.readAll().toStdString()).value("pid", 0LL);
    QFile status(QString("/proc/%1/status").arg(pid));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    long long rssKiB = -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    RecordProperty("kelvarn_rss_kib", std::to_string(rssKiB));
    std::printf("kelvarn resident: %lld KiB\n", rssKiB);
    EXPECT_GT(rssKiB, 0);
    EXPECT_LT(rssKiB, 20 * 1024);

    // The core library answers echo on the device.
    EXPECT_TRUE(echoAnswered("172.19.0.2"));

    // The host's relay sees the provider's lines.
    const auto reply = test::awaitTask(c->sendProviderMessage(saved.identifier, QByteArray("log:0")));
    ASSERT_TRUE(reply);
    const Json relay = Json::parse(reply->toStdString());
    EXPECT_GT(relay["next"].get<long long>(), 0);
    bool starting = false;
    for (const auto &line : relay["lines"])
        starting |= line.get<std::string>().find("] [I] Starting tunnel") != std::string::npos;
    EXPECT_TRUE(starting) << relay.dump();

    c->stopVPNTunnel(saved.identifier);
    ASSERT_TRUE(test::waitUntil([&] { return c->status(saved.identifier) == netext::Disconnected; }, 10000));
    EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
    EXPECT_FALSE(test::awaitTask(c->fetchLastDisconnectError(saved.identifier)));
}
