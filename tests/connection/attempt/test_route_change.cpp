// Route-mode and zone changes against a real connection holder fed by a stand-in host, while
// stopped and while running, with the restart's stop polling on the virtual clock.
#include "connection/attempt/route_change.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/connection_test_kit.h"
#include "testkit/test_async.h"

namespace tv::test {
namespace {

struct Prepared {
    QString config;
    bool global;
    std::optional<QString> zone;
};

class RouteChangeTest : public ConnectionTest {
protected:
    RouteChange &makeChange()
    {
        make();
        RouteChange::Hooks h;
        h.isAuthenticated = [this] { return std::optional<bool>(signedIn); };
        h.getConnectionConfig = [this]() -> QCoro::Task<std::optional<QString>> {
            ++gets;
            std::optional<QString> copy = config;
            co_return copy;
        };
        h.refreshConnectionConfig = [this]() -> QCoro::Task<std::optional<QString>> {
            ++refreshes;
            std::optional<QString> copy = config;
            co_return copy;
        };
        h.storedGlobalRoute = [this] { return std::optional<bool>(global); };
        h.setGlobalRouteMode = [this](bool g) -> QCoro::Task<void> {
            ++modeWrites;
            global = g;
            co_return;
        };
        h.storedZone = [this] { return zone; };
        h.setZone = [this](std::optional<QString> z) {
            ++zoneWrites;
            zone = z;
        };
        h.prepare = [this](QString c, bool g, std::optional<QString> z) -> QCoro::Task<QString> {
            prepared.push_back({c, g, z});
            co_return c;
        };
        h.notify = [this](RouteChange::Notice n) { notices.push_back(n); };
        h.view = [this]() -> QObject * { return &viewObject; };
        change = std::make_unique<RouteChange>(provider.get(), h);
        return *change;
    }
    void TearDown() override
    {
        change.reset();
        ConnectionTest::TearDown();
    }

    bool signedIn = true, global = false;
    std::optional<QString> zone = QStringLiteral("DE");
    std::optional<QString> config = encodeTunnelConfig(Json{{"log", {{"level", "info"}}}});
    int gets = 0, refreshes = 0, modeWrites = 0, zoneWrites = 0;
    std::vector<Prepared> prepared;
    std::vector<RouteChange::Notice> notices;
    QObject viewObject;
    std::unique_ptr<RouteChange> change;
};

TEST_F(RouteChangeTest, ChoosingTheCurrentModeDoesNothing)
{
    auto &c = makeChange();
    awaitTask(c.setRouteMode(false));
    EXPECT_EQ(modeWrites + refreshes + gets, 0);
    EXPECT_TRUE(prepared.empty());
}

TEST_F(RouteChangeTest, ModeChangePreparesAFreshConfigurationWithoutRestarting)
{
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        host.clearCalls();
        prepared.clear();
        global = false;
        auto &c = makeChange();
        if (running)
            push("STARTED");
        awaitTask(c.setRouteMode(true));
        drain();
        EXPECT_TRUE(global);
        EXPECT_EQ(host.callCount(kCore, "selectOutbound"), running ? 1 : 0);
        if (running) {
            EXPECT_EQ(host.calls(kCore, "selectOutbound").at(0).arguments["outboundTag"], "Proxy");
        }
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_TRUE(prepared[0].global);
        EXPECT_EQ(prepared[0].zone, QStringLiteral("DE")); // the stored zone, kept
        EXPECT_EQ(host.callCount(kCore, "stopQev"), 0);
        EXPECT_FALSE(c.routeSwitching());
        provider->dispose();
    }
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(gets, 0);
    EXPECT_EQ(zoneWrites, 0);
}

TEST_F(RouteChangeTest, ZoneChangeWhileRunningStopsThenStartsWithTheNewConfiguration)
{
    auto &c = makeChange();
    push("STARTED");
    auto run = c.applyConfigAndRestart(QStringLiteral("JP"));
    drain();
    EXPECT_EQ(zone, QStringLiteral("JP"));
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].zone, QStringLiteral("JP"));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    push("STOPPING");
    advance(RouteChange::kStopPoll);
    push("STOPPED");
    advance(RouteChange::kStopPoll);
    awaitTask(std::move(run));
    EXPECT_EQ(host.callCount(kCore, "startQev"), 1);
    EXPECT_TRUE(notices.empty());
}

// A zone picked while the tunnel still starts: that start carries the old zone, so once it is up
// the tunnel is restarted with the new one; a start that fails is left to the connect flow.
TEST_F(RouteChangeTest, ZoneChangeWhileStartingRestartsOnceTheTunnelIsUp)
{
    for (const char *outcome : {"STARTED", "STOPPED"}) {
        SCOPED_TRACE(outcome);
        host.clearCalls();
        auto &c = makeChange();
        push("STARTING");
        auto run = c.applyConfigAndRestart(QStringLiteral("JP"));
        drain();
        EXPECT_EQ(host.callCount(kCore, "stopQev"), 0);
        advance(RouteChange::kStopPoll);
        push(outcome);
        advance(RouteChange::kStopPoll);
        const bool up = outcome == std::string("STARTED");
        EXPECT_EQ(host.callCount(kCore, "stopQev"), up ? 1 : 0);
        if (up) {
            push("STOPPING");
            push("STOPPED");
            advance(RouteChange::kStopPoll);
        }
        awaitTask(std::move(run));
        EXPECT_EQ(host.callCount(kCore, "startQev"), up ? 1 : 0);
        EXPECT_TRUE(notices.empty());
    }
}

// A stop that outlasts the polls is not restarted, but the user hears of it, and the control can
// connect again once the host's late word comes.
TEST_F(RouteChangeTest, AStopLongerThanFourSecondsIsReportedAndLeavesAConnectableControl)
{
    auto &c = makeChange();
    push("STARTED");
    auto run = c.applyConfigAndRestart(std::nullopt);
    drain();
    EXPECT_EQ(zone, std::nullopt); // automatic: the stored zone is removed
    push("STOPPING");
    for (int i = 0; i < RouteChange::kMaxStopPolls; ++i)
        advance(RouteChange::kStopPoll);
    awaitTask(std::move(run));
    EXPECT_EQ(notices, std::vector<RouteChange::Notice>{RouteChange::Notice::RestartIncomplete});
    push("STOPPED");
    EXPECT_TRUE(provider->canToggle());
    EXPECT_EQ(host.callCount(kCore, "startQev"), 0);
}

// A stop the host accepts but never answers with a word: the holder asks for the state within
// the polls, so the restart goes on instead of a control stuck busy.
TEST_F(RouteChangeTest, AStopWithoutAWordIsSettledByTheHostsStatus)
{
    auto &c = makeChange();
    push("STARTED");
    host.handle(kCore, "stopQev", [this](const MethodCall &, MethodResult result) {
        host.answer(kCore, "getQevStatus", "STOPPED"); // down, but no word is sent
        result.success(true);
    });
    auto run = c.applyConfigAndRestart(QStringLiteral("JP"));
    for (int i = 0; i < RouteChange::kMaxStopPolls; ++i)
        advance(RouteChange::kStopPoll);
    awaitTask(std::move(run));
    EXPECT_EQ(host.callCount(kCore, "startQev"), 1);
    EXPECT_TRUE(notices.empty());
}

TEST_F(RouteChangeTest, StoppedZoneChangeOnlyPreparesAndRefusalsAreQuietOrReported)
{
    auto &c = makeChange();
    awaitTask(c.applyConfigAndRestart(QStringLiteral("US")));
    EXPECT_EQ(prepared.size(), 1u);
    EXPECT_EQ(host.callCount(kCore, "stopQev") + host.callCount(kCore, "startQev"), 0);
    EXPECT_EQ(c.lastConfig(), config);

    signedIn = false;
    awaitTask(c.applyConfigAndRestart(QStringLiteral("US")));
    EXPECT_EQ(gets, 1);
    EXPECT_TRUE(notices.empty());

    signedIn = true;
    config.reset();
    awaitTask(c.applyConfigAndRestart(QStringLiteral("US")));
    EXPECT_EQ(notices, std::vector<RouteChange::Notice>{RouteChange::Notice::ConfigurationUnavailable});
    EXPECT_EQ(prepared.size(), 1u);
}

} // namespace
} // namespace tv::test
