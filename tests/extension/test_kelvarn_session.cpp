// A tunnel session of the real provider through netextd in a private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net/if.h>

#include <cstdio>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "netext/netext_client.h"
#include "pathmonitor/path_monitor.h"
#include "services/default_routes.h"
#include "platform/netextd_harness.h"
#include "host_over_netextd.h"
#include "backend/api_client.h"
#include "backend/endpoints/member_api.h"
#include "backend/network_manager.h"
#include "channel_bridge.h"
#include "channels/messenger.h"
#include "connection/config_helper.h"
#include "connection/qev_channel.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "packaging.h"
#include "storage/preferences_store.h"
#include "support/fake_backend.h"
#include "support/test_https_server.h"
#include "support/test_async.h"

using namespace tv;

namespace {

const char *kConfig = R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"],"route_address":["10.88.0.0/16"],
  "auto_route":true,"mtu":1400,"dns_server":"172.19.0.2"}],"outbounds":[{"type":"direct"}]})";

using test::addLinkPair;
using test::echoAnswered;
using test::tunnelGone;

bool ip(const QString &command)
{
    return test::ipCommand(command);
}

} // namespace

TEST(PathMonitor, ReportsTheDefaultInterfaceAtStartAndOnEveryChange)
{
    if (const auto why = test::enterPrivateNetwork())
        GTEST_SKIP() << "namespace test skipped: " << *why;
    ASSERT_TRUE(addLinkPair());
    std::mutex mutex;
    std::vector<NetworkPath> paths;
    PathMonitor monitor;
    monitor.pathUpdateHandler = [&](const NetworkPath &path) {
        std::lock_guard lock(mutex);
        paths.push_back(path);
    };
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return paths.empty() ? std::optional<NetworkPath>() : paths.back();
    };
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return paths.size();
    };
    std::string error;
    ASSERT_TRUE(monitor.start(&error)) << error;
    ASSERT_TRUE(test::waitUntil([&] { return count() == 1; }, 3000));
    EXPECT_EQ(last()->status, NetworkPath::Status::unsatisfied);
    EXPECT_TRUE(last()->availableInterfaces.empty());

    ASSERT_TRUE(ip("route add default dev tv0"));
    ASSERT_TRUE(test::waitUntil([&] { return last()->status == NetworkPath::Status::satisfied; }, 3000));
    const NetworkInterface expected{"tv0", static_cast<int>(::if_nametoindex("tv0")), ConnectionKind::ethernet};
    EXPECT_EQ(last()->availableInterfaces, std::vector<NetworkInterface>{expected});
    EXPECT_FALSE(last()->isExpensive);
    EXPECT_FALSE(last()->isConstrained);

    // A route of a policy table (as the tunnel's) is not the path of sockets outside it.
    const auto before = count();
    ASSERT_TRUE(ip("route add default dev tv1 table 5100"));
    EXPECT_EQ(PathMonitor::currentPath(), *last());
    // The connectivity service counts it, ahead of the main table's.
    std::vector<std::string> all;
    for (const auto &link : readDefaultRouteLinks(false))
        all.push_back(link.name);
    EXPECT_EQ(all, (std::vector<std::string>{"tv1", "tv0"}));

    ASSERT_TRUE(ip("route del default dev tv0"));
    ASSERT_TRUE(test::waitUntil([&] { return last()->status == NetworkPath::Status::unsatisfied; }, 3000));
    EXPECT_GT(count(), before);
    monitor.cancel();
}

namespace {

// netextd with kelvarn as its provider, in a private namespace with a link pair holding the
// default route, and a client of the host's user.
class KelvarnSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = test::enterPrivateNetwork())
            GTEST_SKIP() << "tunnel test skipped: " << *why;
        ASSERT_TRUE(addLinkPair() && ip("route add default dev tv0"));
        qputenv("TARNVALE_SYSTEM_CONTAINERS", containers.path().toUtf8());
        ASSERT_TRUE(daemon.start());
        c = std::make_shared<netext::NetextClient>(netext::NetextClient::Options{daemon.socketPath(), "com.brenmoor.tarnvale", {}});
    }

    // The provider's shared defaults (kelvarn runs as root: the system container).
    static std::optional<UserDefaults> shared()
    {
        return UserDefaults::suite(QStringLiteral("group.com.brenmoor.tarnvale"), ContainerDomain::System);
    }

    QString save(const Json &providerConfiguration)
    {
        netext::TunnelProviderManager m;
        m.localizedDescription = "Tarnvale";
        m.enabled = true;
        m.protocolConfiguration = netext::TunnelProviderProtocol{"com.brenmoor.tarnvale.service", "Tarnvale", providerConfiguration};
        const auto saved = test::awaitTask(c->saveToPreferences(m));
        c->addStatusObserver(saved.identifier, [] {});
        return saved.identifier;
    }

    bool waitFor(const QString &identifier, int status)
    {
        return test::waitUntil([&] { return c->status(identifier) == status; }, 10000);
    }

    Json relay(const QString &identifier)
    {
        const auto reply = test::awaitTask(c->sendProviderMessage(identifier, QByteArray("log:0")));
        return reply ? Json::parse(reply->toStdString(), nullptr, false) : Json();
    }

    // Whether the relay holds a line containing `text`.
    bool relayHas(const QString &identifier, const std::string &text)
    {
        const Json held = relay(identifier);
        if (!held.is_object())
            return false;
        for (const auto &line : held["lines"])
            if (line.get<std::string>().find(text) != std::string::npos)
                return held["next"].get<long long>() > 0;
        return false;
    }

    QByteArray debugLog() const
    {
        QFile file(containers.path() + "/group.com.brenmoor.tarnvale/debug.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir containers;
    test::NetextdInstance daemon;
    std::shared_ptr<netext::NetextClient> c;
};

} // namespace

TEST_F(KelvarnSessionTest, StartGivesTheTunnelOfTheOptionsAnswersPingAndStopLeavesNothing)
{
    // The hand-over wins over a configuration that the shared defaults may hold.
    ASSERT_TRUE(shared() && shared()->setString(QStringLiteral("com.brenmoor.tarnvale.config"), QStringLiteral("not a configuration")));
    const QString identifier = save(Json{{"config", kConfig}});
    test::awaitTask(c->startVPNTunnel(identifier, Json{{"config", kConfig}}));
    ASSERT_TRUE(waitFor(identifier, netext::Connected));
    EXPECT_EQ(shared()->stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STARTED"));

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
    QFile record(daemon.stateDir() + "/sessions/" + identifier + ".json");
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
#ifdef TARNVALE_SANITIZED
    // A sanitizer's shadow memory and quarantine more than double the figure: it says nothing.
    std::printf("kelvarn resident memory not checked against 20 MiB: sanitized build\n");
    RecordProperty("kelvarn_rss_check", "skipped: sanitized build");
#else
    EXPECT_LT(rssKiB, 20 * 1024);
#endif

    // The core library answers echo on the device.
    EXPECT_TRUE(echoAnswered("172.19.0.2"));

    // The host's relay sees the provider's lines, with the default interface and its changes.
    EXPECT_TRUE(relayHas(identifier, "] [I] Starting tunnel"));
    // The rule sets that ship in the bundle are in the extension's working folder.
    EXPECT_TRUE(relayHas(identifier, " bundled rule-set(s) in place"));
    EXPECT_TRUE(QFile::exists(containers.path() + "/group.com.brenmoor.tarnvale/working/rules/geoip-cn.srs"));
    const std::string tv0 = "] [I] default interface: tv0 (index " + std::to_string(::if_nametoindex("tv0")) + ")";
    EXPECT_TRUE(test::waitUntil([&] { return relayHas(identifier, tv0); }, 3000));
    ASSERT_TRUE(ip("route del default dev tv0"));
    EXPECT_TRUE(test::waitUntil([&] { return relayHas(identifier, "] [I] default interface: none"); }, 3000));

    // The system's sleep hook: the provider pauses the service before the hook is answered.
    const auto power = [&](const char *event) {
        QProcess hook;
        hook.start(test::NetextdInstance::netextdProgram(), {"--socket", daemon.socketPath(), event});
        const bool done = test::waitUntil([&] { return hook.state() == QProcess::NotRunning; }, 15000);
        return done && hook.exitCode() == 0;
    };
    ASSERT_TRUE(power("--sleep"));
    EXPECT_TRUE(relayHas(identifier, "] [I] service paused"));
    ASSERT_TRUE(power("--wake"));
    EXPECT_TRUE(test::waitUntil([&] { return relayHas(identifier, "] [I] service woken"); }, 3000));

    c->stopVPNTunnel(identifier);
    ASSERT_TRUE(waitFor(identifier, netext::Disconnected));
    EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
    EXPECT_FALSE(test::awaitTask(c->fetchLastDisconnectError(identifier)));
    EXPECT_EQ(shared()->stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STOPPED"));
}

TEST_F(KelvarnSessionTest, WithoutAHandOverTheConfigurationComesFromTheSharedDefaults)
{
    ASSERT_TRUE(shared() && shared()->setString(QStringLiteral("com.brenmoor.tarnvale.config"), QString::fromUtf8(kConfig)));
    const QString identifier = save(Json());
    test::awaitTask(c->startVPNTunnel(identifier, Json()));
    ASSERT_TRUE(waitFor(identifier, netext::Connected));
    EXPECT_EQ(shared()->stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STARTED"));
    EXPECT_TRUE(echoAnswered("172.19.0.2"));

    // No relay ring and no seeding in this mode; the lines go to the log file only.
    EXPECT_EQ(relay(identifier), (Json{{"next", 0}, {"lines", Json::array()}}));
    EXPECT_FALSE(QFile::exists(containers.path() + "/group.com.brenmoor.tarnvale/working/rules"));
    EXPECT_TRUE(debugLog().contains("] [I] Starting tunnel\n"));
    EXPECT_FALSE(debugLog().contains("System extension mode"));

    // The stop runs to its end (no exit of its own) and leaves nothing.
    c->stopVPNTunnel(identifier);
    ASSERT_TRUE(waitFor(identifier, netext::Disconnected));
    EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
    EXPECT_FALSE(test::awaitTask(c->fetchLastDisconnectError(identifier)));
    EXPECT_EQ(shared()->stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STOPPED"));
    EXPECT_TRUE(debugLog().contains("] [I] Stopping tunnel, reason: 0\n"));
}

TEST_F(KelvarnSessionTest, WithoutAHandOverOrAConfigurationTheStartFails)
{
    const QString identifier = save(Json());
    test::awaitTask(c->startVPNTunnel(identifier, Json()));
    ASSERT_TRUE(test::waitUntil([&] { return test::awaitTask(c->fetchLastDisconnectError(identifier)).has_value(); }, 10000));
    const auto error = test::awaitTask(c->fetchLastDisconnectError(identifier));
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("No configuration found"));
    EXPECT_TRUE(waitFor(identifier, netext::Disconnected));
    EXPECT_TRUE(debugLog().contains("] [I] Error: No configuration found\n"));
    EXPECT_TRUE(tunnelGone());
}

// The whole road of a connection: the App's core-channel client asks the host with the
// configuration the backend serves, netextd starts kelvarn, the tunnel carries a ping, and the
// stop leaves nothing behind while the host's log keeps the session's last lines.
TEST(HostSession, StartFromTheCoreChannelWithTheServedConfigurationPingAndStopClean)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "tunnel test skipped: needs root";
    // The configuration as the backend serves it (on this machine's loopback, before the private
    // namespace), prepared as for a connect.
    test::trustSharedTestCa();
    test::FakeBackend backend;
    ApiClient::resetInstance();
    ApiClient &api = ApiClient::instance();
    api.networkManager().setPreferences(PreferencesStore::openInMemory());
    api.networkManager().setBaseUrlForTesting(backend.baseUrl());
    api.setToken(QString::fromLatin1(test::FakeBackend::kTunnelToken));
    const auto served = test::awaitTask(MemberApi(api).fetchConfig());
    ApiClient::resetInstance();
    ASSERT_EQ(served.code, 0) << served.message.toStdString();
    ASSERT_TRUE(served.data && !served.data->isEmpty());
    ConfigHelper helper;
    const QString prepared = test::awaitTask(helper.prepareConnectionConfig(*served.data, false, std::nullopt));

    if (const auto why = test::enterPrivateNetwork())
        GTEST_SKIP() << "tunnel test skipped: " << *why;
    Messenger messenger;  // outlives the bridge on it
    test::HostOverNetextd host;
    const auto failed = host.start(messenger);
    ASSERT_FALSE(failed) << failed->toStdString();
    QevChannel app(messenger);
    QString state;
    QObject::connect(&app, &QevChannel::statusChanged, [&](const QString &word) { state = word; });


    ASSERT_TRUE(test::awaitTask(app.startQev(prepared)));
    ASSERT_TRUE(test::waitUntil([&] { return state == "STARTED"; }, 15000)) << state.toStdString();
    EXPECT_TRUE(echoAnswered("172.19.0.2"));
    const auto pid = host.sessionPid();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(test::awaitTask(app.stopQev()));
    ASSERT_TRUE(test::waitUntil([&] { return state == "STOPPED"; }, 15000)) << state.toStdString();
    EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
    EXPECT_TRUE(test::ipJson({"route", "show", "table", "5100"}).empty());
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(QString("/proc/%1").arg(*pid)); }, 3000)) << "kelvarn still runs";
    EXPECT_TRUE(host.noSessionRecords());
    EXPECT_EQ(host.resolvConf(), QByteArray("nameserver 192.0.2.53\n"));

    // The host's copy of the extension log holds the session from its first line to its last.
    QFile userLog(host.userLogPath());
    const auto logHas = [&](const char *text) {
        return userLog.open(QIODevice::ReadOnly) && [&] {
            const bool found = userLog.readAll().contains(text);
            userLog.close();
            return found;
        }();
    };
    EXPECT_TRUE(logHas("] [I] Starting tunnel\n"));
    EXPECT_TRUE(test::waitUntil([&] { return logHas("] [I] System extension mode: exiting the extension process with the session\n"); }, 3000));
}
