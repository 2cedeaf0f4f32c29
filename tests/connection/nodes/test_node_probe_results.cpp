// Kept probe results: what an outcome counts as, ageing, generations, dropping recent ones;
// and the decision report's line.
#include <gtest/gtest.h>

#include "connection/nodes/decision_report.h"
#include "connection/nodes/node_probe_results.h"
#include "core/clock.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(NodeProbeResultsTest, OutcomesCountAsReachableOnlyWhenTcpCameUpAndTlsDidNotFail)
{
    struct Case {
        ProbeOutcome outcome;
        std::optional<ProbeResult> expected;
    };
    // The first four cases share the 35 ms connect, so only TLS decides: not tried counts like
    // passed, and a failure also discards the latency. An aborted probe says nothing about the
    // node and gives no result at all.
    const std::vector<Case> cases{
        {{35, std::nullopt, std::nullopt}, ProbeResult{true, 35}},
        {{35, true, std::nullopt}, ProbeResult{true, 35}},
        {{35, false, "tls_error"}, ProbeResult{false, std::nullopt}},
        {{35, false, "tls_timeout"}, ProbeResult{false, std::nullopt}},
        {{std::nullopt, std::nullopt, "tcp_timeout"}, ProbeResult{false, std::nullopt}},
        {{std::nullopt, std::nullopt, "tcp_error"}, ProbeResult{false, std::nullopt}},
        {{std::nullopt, std::nullopt, "aborted"}, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto result = NodeProbeResults::resultOf(c.outcome);
        // This has to be an ASSERT: below, `expected` is dereferenced on the strength of `result`
        // alone.
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.outcome.error.value_or("").toStdString();
        if (result) {
            EXPECT_EQ(result->reachable, c.expected->reachable);
            EXPECT_EQ(result->latencyMs, c.expected->latencyMs);
        }
    }
}

class NodeProbeResultsClockTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override { Clock::setInstance(nullptr); }
    VirtualClock clock;
    NodeProbeResults results;
};

TEST_F(NodeProbeResultsClockTest, ResultsAgeOutOfReuseAndOfDecisions)
{
    results.store("a", ProbeResult{true, 20});
    // A result is reused only while younger than the given age: at 59999 ms it still is, at
    // exactly 60 s a new probe is due. An endpoint without a result is due at once.
    clock.advance(59999ms);
    EXPECT_FALSE(results.needsProbe("a", 60s));
    EXPECT_TRUE(results.needsProbe("b", 60s));
    clock.advance(1ms);
    EXPECT_TRUE(results.needsProbe("a", 60s));
    EXPECT_FALSE(results.needsProbe("a", 450s)); // after a resume, older results are reused longer

    // 60 s and 840 s make 900 s. Here the limit itself still counts as fresh, unlike in
    // needsProbe().
    clock.advance(840s); // 900 s old: still decided on
    EXPECT_EQ(results.fresh().count("a"), 1u);
    clock.advance(1ms);
    EXPECT_TRUE(results.fresh().empty());
}

TEST_F(NodeProbeResultsClockTest, NewGenerationForgetsEverythingAndRecentResultsCanBeDropped)
{
    results.store("old", ProbeResult{true, 20});
    clock.advance(6s);
    results.store("recent", ProbeResult{false, std::nullopt});
    // When the recent results are dropped, "old" is 11 s old and "recent" 5 s, so the limit has to
    // lie between the two.
    clock.advance(5s);
    results.dropRecent();
    EXPECT_EQ(results.fresh().count("old"), 1u);
    EXPECT_EQ(results.fresh().count("recent"), 0u);

    const int before = results.generation();
    // "old" is only 11 s old, so it is the new generation and not its age that removes it.
    results.nextGeneration();
    EXPECT_EQ(results.generation(), before + 1);
    EXPECT_TRUE(results.fresh().empty());
    EXPECT_TRUE(results.needsProbe("old", 60s));
}

TEST(DecisionReportTest, LineNamesEveryCount)
{
    const DecisionReport report{true, "ok", 1, 6, 2, 20};
    EXPECT_EQ(report.logLine(), "NodeSelection: connect: reordered=true reason=ok stage=1 promoted=6 failed-last=2 nodes=20");
    // Counts that are not given are printed as 0. text() is the line without the prefix that
    // logLine() puts before it.
    const DecisionReport refused{false, "breaker-open"};
    EXPECT_EQ(refused.text(), "reordered=false reason=breaker-open stage=0 promoted=0 failed-last=0 nodes=0");
}

} // namespace
} // namespace tv
