// Resident memory of kelvarn through one tunnel session: netextd in a private network namespace
// starts it with a hand-over, then the session carries echo traffic, default-interface changes
// (each a log line into the relay ring) and the host's log pulls. Prints the provider's resident
// memory after start, at the end, and its peak (VmHWM), against the 20 MiB it must stay under
// (the platform it stands in for stops providers at 50 MiB). Needs root; exits 1 over target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "netext/netext_client.h"
#include "platform/netextd/netextd_harness.h"
#include "testkit/test_async.h"

using namespace tv;

namespace {

const char *kConfig = R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"],"route_address":["10.88.0.0/16"],
  "auto_route":true,"mtu":1400,"dns_server":"172.19.0.2"}],"outbounds":[{"type":"direct"}]})";

long long statusKiB(long long pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool ip(const QString &command) { return QProcess::execute(QStringLiteral("ip"), command.split(' ')) == 0; }

// Sends `count` echo requests to the tunnel's peer over a raw socket (root) and drops whatever
// answers have come back.
void echoTraffic(int count)
{
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, "172.19.0.2", &to.sin_addr);
    for (int i = 0; i < count; ++i) {
        unsigned char request[64] = {8, 0, 0, 0, 0x12, 0x34, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        unsigned sum = 0;
        for (std::size_t k = 0; k < sizeof request; k += 2)
            sum += unsigned(request[k] << 8 | request[k + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        request[2] = static_cast<unsigned char>(~sum >> 8);
        request[3] = static_cast<unsigned char>(~sum);
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        char reply[128];
        while (::recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const auto why = test::enterPrivateNetwork()) {
        std::fprintf(stderr, "bench_kelvarn_memory: %s\n", why->c_str());
        return 2;
    }
    QTemporaryDir containers;
    qputenv("TARNVALE_SYSTEM_CONTAINERS", containers.path().toUtf8());
    if (!(ip("link add tv0 type veth peer name tv1") && ip("link set tv1 up") && ip("link set tv0 up")
          && ip("addr add 10.77.0.2/24 dev tv0") && ip("route add default dev tv0"))) {
        std::fprintf(stderr, "bench_kelvarn_memory: cannot make the link pair\n");
        return 2;
    }
    test::NetextdInstance daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "bench_kelvarn_memory: netextd did not start\n");
        return 2;
    }
    auto client =
        std::make_shared<netext::NetextClient>(netext::NetextClient::Options{daemon.socketPath(), "com.brenmoor.tarnvale", {}});
    netext::TunnelProviderManager m;
    m.localizedDescription = "Tarnvale";
    m.enabled = true;
    m.protocolConfiguration =
        netext::TunnelProviderProtocol{"com.brenmoor.tarnvale.service", "Tarnvale", Json{{"config", kConfig}}};
    const auto saved = test::awaitTask(client->saveToPreferences(m));
    client->addStatusObserver(saved.identifier, [] {});
    test::awaitTask(client->startVPNTunnel(saved.identifier, Json{{"config", kConfig}}));
    if (!test::waitUntil([&] { return client->status(saved.identifier) == netext::Connected; }, 15000)) {
        std::fprintf(stderr, "bench_kelvarn_memory: the tunnel did not come up\n");
        return 2;
    }
    QFile record(daemon.stateDir() + "/sessions/" + saved.identifier + ".json");
    record.open(QIODevice::ReadOnly);
    const long long pid = Json::parse(record.readAll().toStdString(), nullptr, false).value("pid", 0LL);
    const long long started = statusKiB(pid, "VmRSS:");

    // A busy session: echo traffic, 400 default-interface changes, a log pull after each round.
    for (int round = 0; round < 200; ++round) {
        echoTraffic(50);
        ip(round % 2 ? "route add default dev tv0" : "route del default dev tv0");
        ip(round % 2 ? "link set tv1 up" : "link set tv1 down");
        test::awaitTask(client->sendProviderMessage(saved.identifier, QByteArray("log:0")));
    }
    test::waitUntil([] { return false; }, 500);
    const long long ended = statusKiB(pid, "VmRSS:");
    const long long peak = statusKiB(pid, "VmHWM:");
    const auto relay = test::awaitTask(client->sendProviderMessage(saved.identifier, QByteArray("log:0")));
    const long long lines = relay ? Json::parse(relay->toStdString(), nullptr, false).value("next", 0LL) : 0;

    client->stopVPNTunnel(saved.identifier);
    test::waitUntil([&] { return client->status(saved.identifier) == netext::Disconnected; }, 10000);

    constexpr long long kTargetKiB = 20 * 1024;
    std::printf("kelvarn resident memory (KiB): after start %lld, after the busy session %lld, peak %lld; "
                "%lld log lines; target < %lld\n",
                started, ended, peak, lines, kTargetKiB);
    return peak > 0 && peak < kTargetKiB ? 0 : 1;
}
