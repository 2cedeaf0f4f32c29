// The dashboard's whole road, headless: the App against the fake backend, signed in as the
// account whose configuration the stand-in core runs, over the host's bridge and a netextd of
// the test's own in a private network namespace. A press connects (TUN device up, a ping through
// it answered, the service log filled), a second press disconnects and nothing stays behind.
#include "testkit/root_view_fixture.h"

#include <csignal>

#include <QFile>

#include "extension/host_over_netextd.h"
#include "channels/messenger.h"
#include "connection/attempt/connect_flow.h"
#include "connection/screens/dashboard_screen.h"
#include "connection/channel/qev_provider.h"
#include "l10n/app_localizations.h"
#include "session/membership_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

// Taken before the fixture's members, so the backend and discovery listen inside the namespace.
struct PrivateNetworkFirst {
    std::optional<std::string> skipped = enterPrivateNetwork();
};

class DashboardTunnelTest : public PrivateNetworkFirst, public RootViewTest {
protected:
    void SetUp() override
    {
        RootViewTest::SetUp();
        if (skipped)
            GTEST_SKIP() << "tunnel test skipped: " << *skipped;
        // A link of our own holds the default route: the platform reports a network.
        ASSERT_TRUE(addLinkPair() && ipCommand(QStringLiteral("route add default dev tv0")));
        const auto failed = host.start(Messenger::instance());
        ASSERT_FALSE(failed) << failed->toStdString();
    }
    void TearDown() override
    {
        state = nullptr;
        RootViewTest::TearDown();
    }
    bool statusIs(const char *word, int ms = 15000)
    {
        return waitUntil([&] { return root->qevProvider()->status() == QLatin1String(word); }, ms);
    }
    // Signed in as the tunnel's account (or another), on the dashboard with the service log shown.
    void openDashboardWithLogs(const char *token = FakeBackend::kTunnelToken)
    {
        storeSignedInMember(token);
        startService();
        showRoot(1440, 900);
        appRouter().go("/dashboard");
        settle(400);
        state = findIn<DashboardScreenState>(window->contentItem(), "dashboard-state");
        ASSERT_TRUE(state);
        awaitTask(root->apiProvider()->membershipHolder().refreshMembership());
        ASSERT_TRUE(statusIs("STOPPED"));
        for (int i = 0; i < LocalStore::serviceLogTapsToSwitchOn; ++i)
            root->localStore()->registerServiceLogTap();
        settle(30);
        state->serviceLog().toggle();
        ASSERT_TRUE(waitUntil([&] { return state->buttonEnabled(); }));
    }
    bool logHas(const QString &text) const
    {
        for (const QString &line : state->serviceLog().lines())
            if (line.contains(text))
                return true;
        return false;
    }

    HostOverNetextd host;
    DashboardScreenState *state = nullptr;
};

TEST_F(DashboardTunnelTest, ConnectPingLogAndDisconnectLeavingNothing)
{
    ASSERT_NO_FATAL_FAILURE(openDashboardWithLogs());

    state->connectPressed();
    ASSERT_TRUE(statusIs("STARTED")) << root->qevProvider()->status().toStdString();
    const Json link = ipJson({"link", "show", "utun0"});
    ASSERT_EQ(link.size(), 1u);
    EXPECT_NE(link[0]["flags"].dump().find("\"UP\""), std::string::npos) << link.dump();
    EXPECT_TRUE(echoAnswered("172.19.0.2"));
    const auto pid = host.sessionPid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(state->statusLine(), Localization::instance()->texts()->connected());

    // The service log shows the session's lines.
    EXPECT_TRUE(waitUntil([&] { return logHas(QStringLiteral("] [I] Starting tunnel")); }, 10000))
        << state->serviceLog().lines().join('\n').toStdString();
    EXPECT_TRUE(visible("dashboard-service-logs"));
    EXPECT_NE(state->serviceLog().countText(), Localization::instance()->texts()->logEntryCount(0));

    ASSERT_TRUE(waitUntil([&] { return state->buttonEnabled(); }));
    state->connectPressed();
    ASSERT_TRUE(statusIs("STOPPED")) << root->qevProvider()->status().toStdString();
    EXPECT_TRUE(waitUntil([] { return tunnelGone(); }, 3000));
    EXPECT_TRUE(ipJson({"route", "show", "table", "5100"}).empty());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(QString("/proc/%1").arg(*pid)); }, 3000)) << "kelvarn still runs";
    EXPECT_TRUE(host.noSessionRecords());
    EXPECT_EQ(host.resolvConf(), QByteArray("nameserver 192.0.2.53\n"));
}

// The provider killed while connected: netextd puts the network back, the dashboard shows
// Disconnected and says why (the service's reason, also in its service log), and the next
// press connects again.
TEST_F(DashboardTunnelTest, AKilledProviderEndsInDisconnectedWithItsReasonAndConnectsAgain)
{
    ASSERT_NO_FATAL_FAILURE(openDashboardWithLogs());
    state->connectPressed();
    ASSERT_TRUE(statusIs("STARTED")) << root->qevProvider()->status().toStdString();
    // Once the attempt is settled, so its watchdog does not retry on its own.
    ASSERT_TRUE(waitUntil([&] { return !state->connectFlow()->awaitingStart(); }, 8000));
    const auto pid = host.sessionPid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(pid_t(*pid), SIGKILL), 0);

    ASSERT_TRUE(statusIs("STOPPED", 5000)) << root->qevProvider()->status().toStdString();
    EXPECT_TRUE(waitUntil([&] { return host.daemon().networkRestored(); }, 2000));
    settle(300);
    EXPECT_EQ(root->qevProvider()->status(), QStringLiteral("STOPPED")) << "reconnected without a press";
    EXPECT_EQ(state->statusLine(), Localization::instance()->texts()->disconnected());
    EXPECT_TRUE(
        waitUntil([&] { return logHas(QStringLiteral("] [E] Tunnel stopped: The VPN provider ended unexpectedly")); }, 5000))
        << state->serviceLog().lines().join('\n').toStdString();
    EXPECT_EQ(newestBanner(),
              Localization::instance()->texts()->connectionEndedUnexpectedly()
                  + QStringLiteral("\nThe VPN provider ended unexpectedly"));

    ASSERT_TRUE(waitUntil([&] { return state->buttonEnabled(); }));
    state->connectPressed();
    ASSERT_TRUE(statusIs("STARTED")) << root->qevProvider()->status().toStdString();
    EXPECT_TRUE(echoAnswered("172.19.0.2"));
}

// The VPN service itself ends while the tunnel is up: the dashboard shows Disconnected and says
// why, though the service that could have told is gone.
TEST_F(DashboardTunnelTest, AServiceThatEndsUnderTheTunnelIsToldWithItsReason)
{
    ASSERT_NO_FATAL_FAILURE(openDashboardWithLogs());
    state->connectPressed();
    ASSERT_TRUE(statusIs("STARTED")) << root->qevProvider()->status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !state->connectFlow()->awaitingStart(); }, 8000));
    ASSERT_EQ(host.daemon().stop(), 0);
    ASSERT_TRUE(waitUntil([&] { return !newestBanner().isEmpty(); }, 5000));
    EXPECT_EQ(newestBanner(),
              Localization::instance()->texts()->connectionEndedUnexpectedly()
                  + QStringLiteral("\nThe connection to the VPN service was lost"));
    EXPECT_EQ(state->statusLine(), Localization::instance()->texts()->disconnected());
}

// The README's sign-ins, the form ones and the tests' own, each connect with the configuration the
// fixtures give them.
class ReadmeSignInTunnelTest : public DashboardTunnelTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ReadmeSignInTunnelTest, ConnectsAndDisconnects)
{
    ASSERT_NO_FATAL_FAILURE(openDashboardWithLogs(GetParam()));
    state->connectPressed();
    ASSERT_TRUE(statusIs("STARTED")) << root->qevProvider()->status().toStdString();
    EXPECT_TRUE(echoAnswered("172.19.0.2"));
    ASSERT_TRUE(waitUntil([&] { return state->buttonEnabled(); }, 8000));
    state->connectPressed();
    ASSERT_TRUE(statusIs("STOPPED")) << root->qevProvider()->status().toStdString();
    EXPECT_TRUE(waitUntil([] { return tunnelGone(); }, 3000));
    EXPECT_EQ(newestBanner(), QString());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadmeSignInTunnelTest,
                         ::testing::Values(FakeBackend::kFormMemberToken, FakeBackend::kFormUsernameToken,
                                           FakeBackend::kMemberToken, FakeBackend::kUsernameToken));

// The fixtures' broken configuration (a tun inbound without an address): the provider keeps
// trying well past the first watchdog and gives up. The press ends with the start failure and
// the core's reason, the wait dialog closed, and nothing left behind.
TEST_F(DashboardTunnelTest, AProviderThatGivesUpEndsThePressWithTheStartFailure)
{
    (*backend.accountForToken(QString::fromLatin1(FakeBackend::kTunnelToken)))["config"] =
        fakeBackendFixtures()["broken_tunnel_config"];
    ASSERT_NO_FATAL_FAILURE(openDashboardWithLogs());
    state->connectPressed();
    ASSERT_TRUE(statusIs("STARTING", 5000)) << root->qevProvider()->status().toStdString();
    ASSERT_TRUE(statusIs("STOPPED", 40000)) << root->qevProvider()->status().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !newestBanner().isEmpty(); }, 3000));
    // The second line is the service's own last error, which carries the core's reason.
    QevChannel channel(Messenger::instance());
    const std::optional<QString> reason = awaitTask(channel.getLastDisconnectError());
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, QStringLiteral("GetTunnelOptions: tun: no address")) << "the call named once";
    EXPECT_EQ(newestBanner(), Localization::instance()->texts()->failedToStartService() + QStringLiteral("\n") + *reason);
    EXPECT_FALSE(state->connectFlow()->awaitingStart());
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    EXPECT_TRUE(waitUntil([] { return tunnelGone(); }, 3000));
}

// The host quits while the tunnel still starts (its window closed) and is started again: the
// tunnel has come up meanwhile, and the new host's first word to a new listener is the truth.
TEST_F(DashboardTunnelTest, AHostThatQuitsWhileConnectingFindsTheTunnelUpWhenItComesBack)
{
    ASSERT_NO_FATAL_FAILURE(openDashboardWithLogs());
    bool starting = false;
    QObject::connect(root->qevProvider(), &QevProvider::changed, state,
                     [&] { starting = starting || root->qevProvider()->status() == QStringLiteral("STARTING"); });
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starting; }, 5000)) << root->qevProvider()->status().toStdString();
    const auto failed = host.restartHost(Messenger::instance());
    ASSERT_FALSE(failed) << failed->toStdString();
    QevChannel reopened(Messenger::instance());
    QStringList words;
    QObject::connect(&reopened, &QevChannel::statusChanged, state, [&](const QString &w) { words << w; });
    ASSERT_TRUE(waitUntil([&] { return !words.isEmpty() && words.back() == QStringLiteral("STARTED"); }, 10000))
        << words.join(',').toStdString();
    EXPECT_EQ(awaitTask(reopened.getQevStatus()), QStringLiteral("STARTED"));
    EXPECT_TRUE(echoAnswered("172.19.0.2"));
}

} // namespace
