// Node decisions (ordering, stages, locked groups), the watch of the start that follows them,
// and the breaker, on the virtual clock.
#include <gtest/gtest.h>

#include "connection/nodes/node_decide.h"
#include "connection/nodes/start_watch.h"
#include "core/clock.h"
#include "core/log.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Nodes n0..n{count-1} (TCP only), "auto" over all of them, plus the given extra outbounds.
ParsedTunnelConfig configOf(int count, const std::string &extra = "", const std::string &autoMembers = "")
{
    std::string outbounds;
    std::string members;
    for (int i = 0; i < count; ++i) {
        outbounds += R"({"tag":"n)" + std::to_string(i) + R"(","type":"socks","server":"10.0.0.)" + std::to_string(i)
            + R"(","server_port":1080},)";
        members += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\"";
    }
    // `autoMembers` replaces the whole member list, so nodes left out of it are reached only
    // through the groups it names. It is raw JSON: quoted tags with commas between them.
    if (!autoMembers.empty())
        members = autoMembers;
    const std::string text =
        R"({"outbounds":[)" + outbounds + extra + R"({"tag":"auto","type":"urltest","outbounds":[)" + members + "]}]}";
    auto parsed = parseTunnelConfig(Json::parse(text));
    EXPECT_TRUE(parsed);
    return *parsed;
}

// Probe results are kept by endpoint key, not by tag. The tag must name a node of the config, as
// the look-up is dereferenced unchecked.
std::string keyOf(const ParsedTunnelConfig &config, const std::string &tag) { return endpointKey(*config.node(tag)); }

ProbeResult reachable(int ms) { return ProbeResult{true, ms}; }
const ProbeResult unreachable{false, std::nullopt};

TEST(NodeDecisionTest, CandidatesSortReachableByLatencyThenUnprobedThenUnreachable)
{
    const ParsedTunnelConfig config = configOf(9);
    // n2 and n7 tie at 40 ms, and n8 is reachable without a measured latency. n1, n3, n4 and n6
    // have no result at all.
    FreshProbeResults results{{keyOf(config, "n5"), reachable(80)},
                              {keyOf(config, "n2"), reachable(40)},
                              {keyOf(config, "n7"), reachable(40)},
                              {keyOf(config, "n0"), unreachable},
                              {keyOf(config, "n8"), ProbeResult{true, std::nullopt}}};
    std::vector<TunnelEndpoint> candidates = config.nodes;
    sortCandidates(candidates, results);
    std::vector<std::string> order;
    for (const auto &node : candidates)
        order.push_back(node.tag);
    // The tie keeps the config's order, n2 before n7. n8 comes after the measured nodes but still
    // before the unprobed ones, and the failed n0 goes last.
    EXPECT_EQ(order, (std::vector<std::string>{"n2", "n7", "n5", "n8", "n1", "n3", "n4", "n6", "n0"}));
}

TEST(NodeDecisionTest, StageDecidesHowManyArePromoted)
{
    const ParsedTunnelConfig config = configOf(7);
    FreshProbeResults results;
    // Later nodes are faster: n0 gets 100 ms and n4 gets 96 ms, so the promoted order runs against
    // the config's order. n5 and n6 stay unprobed and must not be promoted.
    for (int i = 0; i < 5; ++i)
        results[keyOf(config, "n" + std::to_string(i))] = reachable(100 - i);
    struct Case {
        int stage;
        std::vector<std::string> promoted;
        std::string reason;
    };
    // Stage 0 stops at the three fastest, while stage 1 takes all five reachable nodes. Stage 2
    // promotes none, and with no failed node either there is nothing left to change.
    for (const Case &c :
         {Case{0, {"n4", "n3", "n2"}, "ok"}, Case{1, {"n4", "n3", "n2", "n1", "n0"}, "ok"}, Case{2, {}, "nothing-to-reorder"}}) {
        const auto out = decideNodes("auto", {}, c.stage, config, results);
        EXPECT_EQ(out.reason, c.reason) << c.stage;
        EXPECT_EQ(out.decision.promoted, c.promoted) << c.stage;
    }
    // At stage 2 a node that failed its last probe still makes a decision.
    results[keyOf(config, "n6")] = unreachable;
    const auto out = decideNodes("auto", {}, 2, config, results);
    EXPECT_EQ(out.reason, "ok");
    EXPECT_TRUE(out.decision.ok);
    EXPECT_EQ(out.decision.failedLast, (std::set<std::string>{"n6"}));
}

TEST(NodeDecisionTest, RefusalsAndRestrictedCountryGroups)
{
    // "jp" is restricted; "us" is not; "auto" nests both.
    const std::string extra = R"({"tag":"jp","type":"selector","outbounds":["n0","n1"]},)"
                              R"({"tag":"us","type":"selector","outbounds":["n2"]},)"
                              R"({"tag":"empty","type":"selector","outbounds":[]},)";
    // n0 and n1 are members of "jp" only, and n2 of "us" only; n3 sits directly in "auto". The
    // tags are lower case while the predicate compares with "JP", so the test also relies on the
    // code being passed in upper case.
    const ParsedTunnelConfig config = configOf(4, extra, R"("jp","us","n3")");
    const auto restricted = [](const std::string &code) { return code == "JP"; };
    // The locked n0 is the faster one, 5 ms against 50 ms, so promoting n2 alone shows that the
    // lock outweighs latency.
    FreshProbeResults results{{keyOf(config, "n0"), reachable(5)}, {keyOf(config, "n2"), reachable(50)}};

    const auto nested = decideNodes("auto", restricted, 0, config, results);
    EXPECT_EQ(nested.reason, "ok");
    EXPECT_EQ(nested.decision.promoted, (std::vector<std::string>{"n2"})); // n0 sits in the locked group
    EXPECT_EQ(nested.decision.locked, (std::set<std::string>{"jp"}));

    struct Case {
        std::string entry;
        FreshProbeResults results;
        std::string reason;
    };
    // Each refusal has its own reason: a plain node as entry, an entry that is itself locked, a
    // group without members, and a group with no reachable result. A lone failed probe of n3 is
    // refused just like having no results.
    for (const Case &c :
         {Case{"n0", results, "entry-not-a-group"}, Case{"jp", results, "entry-locked"}, Case{"empty", results, "no-candidates"},
          Case{"auto", {}, "nothing-reachable"}, Case{"auto", {{keyOf(config, "n3"), unreachable}}, "nothing-reachable"}}) {
        const auto out = decideNodes(c.entry, restricted, 0, config, c.results);
        EXPECT_EQ(out.reason, c.reason) << c.entry;
        EXPECT_FALSE(out.decision.ok) << c.entry;
    }
}

// Drives the watch with status changes and checks what it reports to the breaker. Time moves only
// when a test advances the clock, so the limits can be hit exactly.
class StartWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        watch.reset(apphost::TunnelStatus::Stopped, false);
    }
    // The clock is a member and dies with the fixture, so the global pointer to it has to be
    // cleared first.
    void TearDown() override { Clock::setInstance(nullptr); }

    // A decision followed by a connect that goes through `statuses` (the first one busy).
    void start(bool reordered, std::initializer_list<const char *> statuses)
    {
        // The order matters: the stage is taken, the decision recorded and the reordering marked
        // before the connect begins, because the busy status below is what opens the watch. While
        // a failed start is being held against, `reordered` has no effect and the start runs with
        // the delivered order.
        const int stage = watch.takeStage(true);
        watch.recordDecision(stage, true);
        if (!watch.holdAfterFailedStart() && reordered)
            watch.markReordered();
        watch.onStatus(apphost::TunnelStatus::Stopped, true, prefs.get());
        for (const char *status : statuses)
            watch.onStatus(apphost::tunnelStatusOf(QString::fromLatin1(status)), false, prefs.get());
    }

    VirtualClock clock;
    std::unique_ptr<PreferencesStore> prefs = PreferencesStore::openInMemory();
    // The watch keeps using this breaker, so the breaker has to be declared, and thus built,
    // before it.
    NodeSelectionBreaker breaker;
    StartWatch watch{breaker};
    LogCapture log;
};

TEST_F(StartWatchTest, SuccessfulStartsRaiseTheStage)
{
    // Each reordered start that reaches STARTED raises the stage by one, 0 to 1 to 2, and the
    // third shows that it stays at 2.
    start(true, {"STARTING", "STARTED", "STOPPING", "STOPPED"});
    EXPECT_EQ(watch.stage(), 1);
    start(true, {"STARTING", "STARTED", "STOPPING", "STOPPED"});
    EXPECT_EQ(watch.stage(), 2);
    start(true, {"STARTING", "STARTED", "STOPPING", "STOPPED"});
    EXPECT_EQ(watch.stage(), 2);

    // Down for half an hour: the next decision starts from stage 0 again.
    clock.advance(1799s);
    // At 1799 s the stage is kept; one second more makes 1800 s and resets it, so the limit itself
    // counts as expired. Asking at 1799 s does not begin the half hour anew.
    EXPECT_EQ(watch.takeStage(true), 2);
    clock.advance(1s);
    EXPECT_EQ(watch.takeStage(true), 0);

    // A start with the delivered order that comes up goes straight to stage 2.
    start(false, {"STARTING", "STARTED"});
    EXPECT_EQ(watch.stage(), 2);
}

TEST_F(StartWatchTest, DecisionOlderThanTheWatchWindowStartsNoWatch)
{
    // The steps are spelled out instead of calling start(), so that time can pass between the
    // decision and the connect.
    watch.recordDecision(0, true);
    watch.markReordered();
    clock.advance(61s);
    watch.onStatus(apphost::TunnelStatus::Stopped, true, prefs.get());
    EXPECT_FALSE(watch.watching());
    // In a watched start, this sequence would be a hard failure.
    watch.onStatus(apphost::TunnelStatus::Starting, false, prefs.get());
    watch.onStatus(apphost::TunnelStatus::Stopped, false, prefs.get());
    EXPECT_EQ(breaker.hardFailures(), 0);
    EXPECT_FALSE(watch.hasFailedStart());
}

TEST_F(StartWatchTest, TwoHardFailuresOpenTheBreakerWithARetryBetween)
{
    // Falling back to STOPPED after STARTING is a hard failure. Going down without STARTING, as in
    // the soft failure test, is a soft one.
    start(true, {"STARTING", "STOPPED"});
    EXPECT_EQ(breaker.hardFailures(), 1);
    EXPECT_TRUE(log.contains("NodeSelection: reordered start did not come up (hard=1 soft=0)"));

    // Within 120 s the delivered order is kept, and that start counts no failure.
    clock.advance(120s);
    // Exactly 120 s still falls within the hold, so this start is not marked as reordered although
    // it asks for it. It also uses up the failed start, which lets the next one be reordered with
    // no further wait.
    start(true, {"STARTING", "STOPPED"});
    EXPECT_EQ(breaker.hardFailures(), 1);
    EXPECT_FALSE(watch.hasFailedStart());

    // This is the second failure that counts. It opens the breaker, and opening sets the counter
    // back to 0.
    start(true, {"STARTING", "STOPPED"});
    EXPECT_EQ(breaker.hardFailures(), 0);
    const Instant openedAt = clock.now();
    ASSERT_TRUE(breaker.until());
    // The instants are in microseconds: 24 * 3600 * 1000000 is 86400000000, too large for 32 bits,
    // hence the LL.
    EXPECT_EQ(breaker.until()->microsSinceEpoch() - openedAt.microsSinceEpoch(), 24LL * 3600 * 1000000);
    EXPECT_EQ(prefs->getInt(prefkeys::nodeSelectionBreakerUntilMs), breaker.until()->millisSinceEpoch());
    QString local = breaker.until()->toLocal().toIso8601String().replace(QLatin1Char('T'), QLatin1Char(' '));
    EXPECT_TRUE(log.contains("NodeSelection: breaker open: node selection off until " + local));

    // It survives a restart, and closes after a day.
    NodeSelectionBreaker restarted;
    // The new breaker knows only what the preferences hold, the end time in milliseconds. The
    // clock has not moved since the opening, so the full day is still ahead: open one millisecond
    // before the end, closed at the end itself.
    restarted.load(prefs.get());
    EXPECT_TRUE(restarted.isOpen(clock.now()));
    clock.advance(24h - 1ms);
    EXPECT_TRUE(restarted.isOpen(clock.now()));
    clock.advance(1ms);
    EXPECT_FALSE(restarted.isOpen(clock.now()));
}

TEST_F(StartWatchTest, ThreeSoftFailuresOpenTheBreakerTwoDoNot)
{
    for (int i = 0; i < 2; ++i) {
        // 121 s gets past the 120 s hold after a failed start. Without it every second start would
        // keep the delivered order and count nothing.
        clock.advance(121s);
        start(true, {"STOPPING", "STOPPED"});
    }
    EXPECT_EQ(breaker.softFailures(), 2);
    EXPECT_FALSE(breaker.isOpen(clock.now()));
    clock.advance(121s);
    start(true, {"STOPPING", "STOPPED"});
    EXPECT_TRUE(breaker.isOpen(clock.now()));
    EXPECT_EQ(breaker.softFailures(), 0);
}

TEST_F(StartWatchTest, FailedStartWithTheDeliveredOrderCountsNothing)
{
    start(false, {"STARTING", "STOPPED"});
    EXPECT_EQ(breaker.hardFailures(), 0);
    EXPECT_FALSE(watch.hasFailedStart());
    // A successful reordered start clears the counters.
    start(true, {"STARTING", "STOPPED"});
    // The failure above set the count to 1. Once the hold is over this start is reordered again,
    // and coming up brings the count back to 0.
    clock.advance(121s);
    start(true, {"STARTING", "STARTED"});
    EXPECT_EQ(breaker.hardFailures(), 0);
}

TEST_F(StartWatchTest, WatchLapsesWhenTheStartNeverGetsGoing)
{
    watch.recordDecision(0, true);
    watch.markReordered();
    watch.onStatus(apphost::TunnelStatus::Stopped, true, prefs.get());
    EXPECT_TRUE(watch.watching());
    // No STARTING arrives within the window, so the watch has lapsed by the time the tunnel goes
    // down. Inside the window the same two statuses would be a soft failure.
    clock.advance(61s);
    watch.onStatus(apphost::TunnelStatus::Stopping, false, prefs.get());
    watch.onStatus(apphost::TunnelStatus::Stopped, false, prefs.get());
    EXPECT_EQ(breaker.softFailures(), 0);
}

TEST_F(StartWatchTest, LeavingAndReturningToIdleTellsTheCaller)
{
    // Being busy is enough to leave idle, even while the tunnel is still stopped. As this app is
    // connecting, the recent results are kept.
    const auto busy = watch.onStatus(apphost::TunnelStatus::Stopped, true, prefs.get());
    EXPECT_TRUE(busy.leftIdle);
    EXPECT_FALSE(busy.dropRecentResults);
    // The lambda runs at once: it first returns to idle, then reports a started tunnel without the
    // busy flag, which marks the start as foreign.
    const auto foreign = [&] {
        watch.onStatus(apphost::TunnelStatus::Stopped, false, prefs.get());
        return watch.onStatus(apphost::TunnelStatus::Started, false, prefs.get());
    }();
    EXPECT_TRUE(foreign.leftIdle);
    EXPECT_TRUE(foreign.dropRecentResults); // a VPN came up that this app did not start
    const auto down = watch.onStatus(apphost::TunnelStatus::Stopped, false, prefs.get());
    EXPECT_TRUE(down.becameIdle);
    EXPECT_FALSE(down.leftIdle);
}

} // namespace
} // namespace tv
