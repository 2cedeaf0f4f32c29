// A tunnel session of the real provider through netextd in a private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <net/if.h>

#include <cstdio>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "core/clock.h"
#include "netext/netext_client.h"
#include "pathmonitor/path_monitor.h"
#include "services/default_routes.h"
#include "platform/netextd/netextd_harness.h"
#include "host_over_netextd.h"
#include "packet_tunnel_provider.h"
#include "backend/api_client.h"
#include "backend/endpoints/member_api.h"
#include "backend/network_manager.h"
#include "channel_bridge.h"
#include "channels/messenger.h"
#include "connection/config/config_helper.h"
#include "connection/channel/qev_channel.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "packaging.h"
#include "storage/preferences_store.h"
#include "testkit/fake_backend.h"
#include "testkit/test_https_server.h"
#include "netextd/tunnel_network.h"
#include "testkit/test_async.h"

using namespace tv;

namespace {

const char *kConfig = R"({"inbounds":[{"type":"tun","address":["172.19.0.1/30"],"route_address":["10.88.0.0/16"],
  "auto_route":true,"mtu":1400,"dns_server":"172.19.0.2"}],"outbounds":[{"type":"direct"}]})";

using test::addLinkPair;
using test::echoAnswered;
using test::tunnelGone;

bool ip(const QString &command) { return test::ipCommand(command); }

// The configuration as the backend serves it (on this machine's loopback, before the private
// namespace), prepared as for a connect; empty when the backend did not serve one.
QString servedConfiguration()
{
    test::trustSharedTestCa();
    test::FakeBackend backend;
    ApiClient::resetInstance();
    ApiClient &api = ApiClient::instance();
    api.networkManager().setPreferences(PreferencesStore::openInMemory());
    api.networkManager().setBaseUrlForTesting(backend.baseUrl());
    api.setToken(QString::fromLatin1(test::FakeBackend::kTunnelToken));
    const auto served = test::awaitTask(MemberApi(api).fetchConfig());
    ApiClient::resetInstance();
    if (served.code != 0 || !served.data || served.data->isEmpty())
        return {};
    ConfigHelper helper;
    return test::awaitTask(helper.prepareConnectionConfig(*served.data, false, std::nullopt));
}

// The start of every whole-road test: root, the served configuration (fetched on this machine's
// loopback), then a private network namespace. `skip` says why the test cannot run here.
QString servedConfigurationInPrivateNetwork(std::string *skip)
{
    if (::geteuid() != 0) {
        *skip = "needs root";
        return {};
    }
    const QString prepared = servedConfiguration();
    if (const auto why = test::enterPrivateNetwork()) {
        *skip = *why;
        return {};
    }
    return prepared;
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
        // The client's own data folder, where an app extension's container lies: one per test.
        qputenv("XDG_DATA_HOME", userData.path().toUtf8());
        ASSERT_TRUE(daemon.start());
        c = std::make_shared<netext::NetextClient>(
            netext::NetextClient::Options{daemon.socketPath(), "com.brenmoor.tarnvale", {}});
    }

    // The provider's shared defaults: the system extension's (the system container), or the app
    // extension's, which are the client's (here the test's own).
    static std::optional<UserDefaults> shared(ContainerDomain domain = ContainerDomain::System)
    {
        return UserDefaults::suite(QStringLiteral("group.com.brenmoor.tarnvale"), domain);
    }
    static std::optional<UserDefaults> appShared() { return shared(ContainerDomain::User); }

    QString save(const Json &providerConfiguration)
    {
        netext::TunnelProviderManager m;
        m.localizedDescription = "Tarnvale";
        m.enabled = true;
        m.protocolConfiguration =
            netext::TunnelProviderProtocol{"com.brenmoor.tarnvale.service", "Tarnvale", providerConfiguration};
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

    // The app extension's log, in the client's container.
    QByteArray debugLog() const
    {
        QFile file(appGroupContainersRoot(ContainerDomain::User) + "/group.com.brenmoor.tarnvale/debug.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir containers;
    QTemporaryDir userData;
    test::NetextdInstance daemon;
    std::shared_ptr<netext::NetextClient> c;
};

} // namespace

TEST_F(KelvarnSessionTest, StartGivesTheTunnelOfTheOptionsAnswersPingAndStopLeavesNothing)
{
    // The hand-over wins over a configuration that the shared defaults may hold.
    ASSERT_TRUE(shared()
                && shared()->setString(QStringLiteral("com.brenmoor.tarnvale.config"), QStringLiteral("not a configuration")));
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
    ASSERT_TRUE(appShared()
                && appShared()->setString(QStringLiteral("com.brenmoor.tarnvale.config"), QString::fromUtf8(kConfig)));
    const QString identifier = save(Json());
    test::awaitTask(c->startVPNTunnel(identifier, Json()));
    ASSERT_TRUE(waitFor(identifier, netext::Connected));
    EXPECT_EQ(appShared()->stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STARTED"));
    EXPECT_TRUE(echoAnswered("172.19.0.2"));

    // No relay ring and no seeding in this mode; the lines go to the log file only.
    EXPECT_EQ(relay(identifier), (Json{{"next", 0}, {"lines", Json::array()}}));
    EXPECT_FALSE(QFile::exists(appGroupContainersRoot(ContainerDomain::User) + "/group.com.brenmoor.tarnvale/working/rules"));
    EXPECT_FALSE(QFile::exists(containers.path() + "/group.com.brenmoor.tarnvale"))
        << "the app extension used the system's container";
    EXPECT_TRUE(debugLog().contains("] [I] Starting tunnel\n"));
    EXPECT_FALSE(debugLog().contains("System extension mode"));

    // The stop runs to its end (no exit of its own) and leaves nothing.
    c->stopVPNTunnel(identifier);
    ASSERT_TRUE(waitFor(identifier, netext::Disconnected));
    EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
    EXPECT_FALSE(test::awaitTask(c->fetchLastDisconnectError(identifier)));
    EXPECT_EQ(appShared()->stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STOPPED"));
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

// A stop while the start still retries ends the session at once, with the stop's own steps; the
// failed attempts leave no tunnel descriptor behind.
TEST_F(KelvarnSessionTest, AStopWhileTheStartRetriesEndsItPromptly)
{
    Json config = Json::parse(kConfig);
    config["solvane_test"] = {{"fail", {{"NewService", {{"times", -1}}}}}};
    ASSERT_TRUE(appShared()
                && appShared()->setString(QStringLiteral("com.brenmoor.tarnvale.config"), QString::fromStdString(config.dump())));
    const QString identifier = save(Json());
    test::awaitTask(c->startVPNTunnel(identifier, Json()));
    ASSERT_TRUE(test::waitUntil([&] { return debugLog().contains("Waiting 1000ms before attempt 3/10"); }, 5000))
        << debugLog().toStdString();
    QFile record(daemon.stateDir() + "/sessions/" + identifier + ".json");
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const long long pid = Json::parse(record.readAll().toStdString()).value("pid", 0LL);
    int tunnels = 0;
    for (const QFileInfo &fd : QDir(QString("/proc/%1/fd").arg(pid)).entryInfoList(QDir::Files | QDir::System))
        tunnels += fd.symLinkTarget() == "/dev/net/tun";
    EXPECT_EQ(tunnels, 0) << "between attempts no tunnel descriptor is held";

    QElapsedTimer stopping;
    stopping.start();
    c->stopVPNTunnel(identifier);
    ASSERT_TRUE(waitFor(identifier, netext::Disconnected));
    EXPECT_LT(stopping.elapsed(), 2000) << "the service's stop limit ended it";
    EXPECT_TRUE(debugLog().contains("] [I] Stopping tunnel, reason: 0\n"));
    EXPECT_FALSE(debugLog().contains("attempt 4/10"));
    EXPECT_EQ(appShared()->stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STOPPED"));
    EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
}

// The whole road of a connection: the App's core-channel client asks the host with the
// configuration the backend serves, netextd starts kelvarn, the tunnel carries a ping, and the
// stop leaves nothing behind while the host's log keeps the session's last lines.
TEST(HostSession, StartFromTheCoreChannelWithTheServedConfigurationPingAndStopClean)
{
    std::string skip;
    const QString prepared = servedConfigurationInPrivateNetwork(&skip);
    if (!skip.empty())
        GTEST_SKIP() << "tunnel test skipped: " << skip;
    ASSERT_FALSE(prepared.isEmpty());
    Messenger messenger; // outlives the bridge on it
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
    EXPECT_TRUE(test::waitUntil(
        [&] { return logHas("] [I] System extension mode: exiting the extension process with the session\n"); }, 3000));
}

// The direct packaging's session as the App starts it over the core channel.
struct DirectSession {
    Messenger messenger; // outlives the bridge on it
    test::HostOverNetextd host;
    std::optional<QevChannel> app;
    QString state;

    // Empty when the tunnel came up, else what failed.
    std::string up(const QString &prepared)
    {
        if (const auto failed = host.start(messenger))
            return failed->toStdString();
        app.emplace(messenger);
        QObject::connect(&*app, &QevChannel::statusChanged, [this](const QString &word) { state = word; });
        if (!test::awaitTask(app->startQev(prepared)) || !test::waitUntil([&] { return state == "STARTED"; }, 15000))
            return "not started: " + state.toStdString();
        return {};
    }
};

// A direct stop does not wait for the relay's next tick: the pull the stop brings is held by the
// extension until its exit line and ends its session. The host's clock stands still here, so
// no tick ever comes; an extension that waits for one ends late, its last lines never relayed.
TEST(HostSession, ADirectStopEndsWithItsLastLinesWithoutATick)
{
    std::string skip;
    const QString prepared = servedConfigurationInPrivateNetwork(&skip);
    if (!skip.empty())
        GTEST_SKIP() << "tunnel test skipped: " << skip;
    VirtualClock clock;
    Clock::setInstance(&clock);
    const auto restore = qScopeGuard([] { Clock::setInstance(nullptr); });
    DirectSession session;
    const std::string failed = session.up(prepared);
    ASSERT_TRUE(failed.empty()) << failed;

    ASSERT_TRUE(test::awaitTask(session.app->stopQev()));
    ASSERT_TRUE(test::waitUntil([&] { return session.state == "STOPPED"; }, 15000)) << session.state.toStdString();
    QFile userLog(session.host.userLogPath());
    ASSERT_TRUE(userLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(userLog.readAll().contains("] [I] System extension mode: exiting the extension process with the session\n"));
}

// The host gone with the direct tunnel up, the service's own end stops the session: no one is
// left to pull the extension's last lines, so it ends at once rather than waiting for a pull.
TEST(HostSession, TheServiceEndsPromptlyWithADirectTunnelUpAndNoHost)
{
    std::string skip;
    const QString prepared = servedConfigurationInPrivateNetwork(&skip);
    if (!skip.empty())
        GTEST_SKIP() << "tunnel test skipped: " << skip;
    DirectSession session;
    const std::string failed = session.up(prepared);
    ASSERT_TRUE(failed.empty()) << failed;
    const auto pid = session.host.sessionPid();
    ASSERT_TRUE(pid);

    session.host.endHost();
    QElapsedTimer ending;
    ending.start();
    EXPECT_EQ(session.host.daemon().stop(), 0);
    // The extension's wait for a pull is 3 s; its stop itself takes a fraction of that.
    EXPECT_LT(ending.elapsed(), kelvarn::PacketTunnelProvider::kLastRelayWaitMs / 2);
    EXPECT_FALSE(QFile::exists(QString("/proc/%1").arg(*pid))) << "kelvarn still runs";
    EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
}

namespace {

constexpr uid_t kUser = 65534;

// Starts `program` as the ordinary user kUser (no supplementary groups).
void runAsUser(QProcess &process)
{
    process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(125);
    });
}

// Whether kUser may run these programs (the build folder may lie where only root reaches).
bool userCanRun(const std::vector<QByteArray> &programs)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(2);
        for (const QByteArray &program : programs)
            if (::access(program.constData(), X_OK) != 0)
                ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Packaged {
    const char *name;
    const char *bundleInfo;
    bool systemExtension;
    const char *group;
    long long providerUid;
};

} // namespace

// Both packagings as a user meets them: the host of an ordinary user presses connect, netextd
// starts kelvarn (as that user for the app extension, as root for the approved system extension),
// the tunnel carries a ping, the core's own socket (as to its node) carries the mark that keeps
// it off the tunnel, and the disconnect leaves nothing behind.
TEST(HostSession, BothPackagingsConnectForAnOrdinaryUser)
{
    std::string skip;
    const QString prepared = servedConfigurationInPrivateNetwork(&skip);
    if (!skip.empty())
        GTEST_SKIP() << "tunnel test skipped: " << skip;
    ASSERT_FALSE(prepared.isEmpty());
    if (!userCanRun({TARNVALE_HOST_AS_USER, TARNVALE_TEST_PROVIDER}))
        GTEST_SKIP() << "tunnel test skipped: uid " << kUser
                     << " cannot reach the built programs (a build folder only root may enter)";

    // In /tmp itself: the test's own temporary folder may be closed to other users.
    QTemporaryDir rootDir(QStringLiteral("/tmp/tarnvale-user-road-XXXXXX"));
    ASSERT_TRUE(rootDir.isValid());
    const QString r = rootDir.path();
    ::chmod(r.toLocal8Bit().constData(), 0755);
    const QString home = r + "/home";
    QDir().mkpath(home);
    ASSERT_EQ(::chown(home.toLocal8Bit().constData(), kUser, kUser), 0);
    ::chmod(home.toLocal8Bit().constData(), 0700);
    const QString dataHome = home + "/.local/share";
    // The stand-in core holds a socket that it has the platform keep off the tunnel.
    Json keeping = Json::parse(QByteArray::fromBase64(prepared.toUtf8()).toStdString());
    keeping["solvane_test"] = {{"keepOffTunnel", true}};
    ASSERT_TRUE(writeFile(r + "/config.txt", QByteArray::fromStdString(keeping.dump()).toBase64()));
    ::chmod((r + "/config.txt").toLocal8Bit().constData(), 0644);
    qputenv("TARNVALE_SYSTEM_CONTAINERS", (r + "/system").toUtf8());

    const Packaged cases[] = {
        {"appstore", R"({"identifier": "com.brenmoor.tarnvale", "display_name": "Tarnvale"})", false,
         "group.com.brenmoor.tarnvale", kUser},
        {"direct", R"({"identifier": "com.brenmoor.tarnvale.direct", "team_identifier": "T1", "display_name": "Tarnvale"})", true,
         "T1.group.com.brenmoor.tarnvale", 0},
    };
    for (const Packaged &c : cases) {
        const QString bundlePath = r + "/apps/" + c.name + "/Tarnvale.app";
        ASSERT_TRUE(writeFile(bundlePath + "/Info.json", c.bundleInfo));
        if (c.systemExtension)
            QDir().mkpath(Packaging::sysexBundlePathFor(Bundle(bundlePath)));
        for (QString dir = bundlePath; dir != r; dir = QFileInfo(dir).path())
            ::chmod(dir.toLocal8Bit().constData(), 0755);
    }

    test::NetextdInstance daemon;
    ASSERT_TRUE(daemon.start({"--allow-uid", QString::number(kUser), "--applications-dir", r + "/apps"}));
    ASSERT_EQ(QProcess::execute(test::NetextdInstance::netextdProgram(),
                                {"--socket", daemon.socketPath(), "--approve", "com.brenmoor.tarnvale.direct.kelvarn"}),
              0);

    for (const Packaged &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "TARNVALE_SYSLOG_FILE"})
            env.remove(name);
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", dataHome);
        env.insert("TARNVALE_BUNDLE", r + "/apps/" + c.name + "/Tarnvale.app");
        env.insert("TARNVALE_NETEXTD_SOCKET", daemon.socketPath());
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(home);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runAsUser(host);
        host.start(QStringLiteral(TARNVALE_HOST_AS_USER), {r + "/config.txt"});
        ASSERT_TRUE(host.waitForStarted(5000));
        test::HostOutput output{host, {}};
        QByteArray &said = output.said;
        const auto saysLine = [&](const char *prefix) { return output.saysLine(prefix); };
        const QString userLog = dataHome + "/tarnvale/app-groups/" + c.group + "/debug.log";
        const auto logText = [&] {
            QFile file(userLog);
            return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(no log)");
        };
        ASSERT_TRUE(saysLine("connected ")) << said.toStdString() << "(host "
                                            << (host.state() == QProcess::NotRunning
                                                    ? "ended " + std::to_string(host.exitStatus()) + "/"
                                                        + std::to_string(host.exitCode())
                                                    : std::string("runs"))
                                            << ")\nthe extension's log:\n"
                                            << logText();
        const long long pressToConnected = said.mid(said.indexOf("connected ") + 10).split('\n').value(0).toLongLong();
        RecordProperty(std::string(c.name) + "_press_to_connected_ms", std::to_string(pressToConnected));
        std::printf("%s: press to connected %lld ms\n", c.name, pressToConnected);

        EXPECT_TRUE(echoAnswered("172.19.0.2"));
        const QStringList records = QDir(daemon.stateDir() + "/sessions").entryList({"*.json"}, QDir::Files);
        ASSERT_EQ(records.size(), 1);
        QFile record(daemon.stateDir() + "/sessions/" + records[0]);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        const long long pid = Json::parse(record.readAll().toStdString()).value("pid", 0LL);
        EXPECT_EQ(test::processUid(pid), c.providerUid);
        // Marked by the system extension itself (root), and by the service for the app extension.
        ASSERT_NE(test::sessionMark(), 0u);
        EXPECT_EQ(test::ipSocketMarks(pid), std::vector<unsigned>{test::sessionMark()});

        // The extension's lines reach the log the user's App reads: written there by the app
        // extension itself, or relayed by the host from the system extension.
        const auto logHas = [&](const char *text) { return logText().find(text) != std::string::npos; };
        EXPECT_TRUE(test::waitUntil([&] { return logHas("] [I] Starting tunnel\n"); }, 3000));
        struct stat st {};
        ASSERT_EQ(::stat(userLog.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kUser) << "the user's log belongs to the user";
        if (!c.systemExtension) {
            EXPECT_FALSE(QFileInfo::exists(r + "/system/group.com.brenmoor.tarnvale"))
                << "the app extension kept out of root's container";
        }

        host.write("stop\n");
        ASSERT_TRUE(saysLine("stopped ")) << said.toStdString();
        EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
        EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(QString("/proc/%1").arg(pid)); }, 3000)) << "kelvarn still runs";
        EXPECT_TRUE(test::waitUntil(
            [&] { return QDir(daemon.stateDir() + "/sessions").entryList({"*.json"}, QDir::Files).isEmpty(); }, 3000));
        EXPECT_TRUE(test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 5000));
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 0);
    }
}

// A connect that comes while the first still retries its start, on its own (the host stops the
// first session) or as a zone restart does it (stop, the status polled every 200 ms until
// "STOPPED", start): the first provider runs its stop at once and the new session connects.
TEST(HostSession, AConnectWhileTheFirstStillStartsReplacesIt)
{
    std::string skip;
    const QString prepared = servedConfigurationInPrivateNetwork(&skip);
    if (!skip.empty())
        GTEST_SKIP() << "tunnel test skipped: " << skip;
    ASSERT_FALSE(prepared.isEmpty());
    Json failing = Json::parse(QByteArray::fromBase64(prepared.toUtf8()).toStdString());
    failing["solvane_test"] = {{"fail", {{"NewService", {{"times", -1}}}}}};
    const QString failingConfig = QString::fromLatin1(QByteArray::fromStdString(failing.dump()).toBase64());

    Messenger messenger;
    test::HostOverNetextd host;
    const auto failed = host.start(messenger);
    ASSERT_FALSE(failed) << failed->toStdString();
    QevChannel app(messenger);
    QStringList states;
    QObject::connect(&app, &QevChannel::statusChanged, [&](const QString &word) { states.append(word); });
    const auto logCount = [&](const char *text) {
        QFile file(host.userLogPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().count(text) : 0;
    };

    for (const bool zoneRestart : {false, true}) {
        SCOPED_TRACE(zoneRestart ? "zone restart" : "second connect");
        states.clear();
        const auto waits = logCount("Waiting 500ms before attempt 2/10");
        const auto stops = logCount("] [I] Stopping tunnel, reason: 0\n");
        ASSERT_TRUE(test::awaitTask(app.startQev(failingConfig)));
        ASSERT_TRUE(test::waitUntil([&] { return logCount("Waiting 500ms before attempt 2/10") > waits; }, 10000));
        QElapsedTimer replacing;
        replacing.start();
        if (zoneRestart) {
            ASSERT_TRUE(test::awaitTask(app.stopQev()));
            bool stopped = false;
            for (int poll = 0; poll < 20 && !stopped; ++poll) {
                test::waitUntil([] { return false; }, 200);
                stopped = test::awaitTask(app.getQevStatus()) == "STOPPED";
            }
            EXPECT_TRUE(stopped) << "still " << test::awaitTask(app.getQevStatus()).toStdString() << " after 20 polls";
        }
        ASSERT_TRUE(test::awaitTask(app.startQev(prepared)));
        ASSERT_TRUE(test::waitUntil([&] { return !states.isEmpty() && states.last() == "STARTED"; }, 15000))
            << states.join(' ').toStdString();
        EXPECT_LT(replacing.elapsed(), 4000) << "the first provider was killed at the stop limit";
        std::printf("%s while connecting: connected %lld ms later\n", zoneRestart ? "zone restart" : "second connect",
                    static_cast<long long>(replacing.elapsed()));
        EXPECT_TRUE(states.contains("STOPPED"));
        EXPECT_EQ(logCount("] [I] Stopping tunnel, reason: 0\n"), stops + 1) << "the first provider's stop ran";
        EXPECT_TRUE(echoAnswered("172.19.0.2"));
        ASSERT_TRUE(test::awaitTask(app.stopQev()));
        ASSERT_TRUE(test::waitUntil([&] { return states.last() == "STOPPED"; }, 15000));
        EXPECT_TRUE(test::waitUntil([] { return tunnelGone(); }, 3000));
    }
}
