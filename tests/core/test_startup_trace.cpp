/*
 * Checks the startup trace, which records named moments as milliseconds since begin() and writes
 * each to the developer log. The trace is static state shared by all tests, so each one calls
 * begin() first. Time moves only when a test advances the virtual clock, which makes the expected
 * numbers exact.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/startup_trace.h"

using namespace tv;
using namespace std::chrono_literals;

// The clock instance is a plain pointer to this fixture's member, so TearDown must unset it before
// the member is destroyed.
class StartupTraceTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override { Clock::setInstance(nullptr); }
    VirtualClock clock;
};

TEST_F(StartupTraceTest, BeginMarksMainAndOnlyFirstMarkOfANameCounts)
{
    LogCapture log;
    StartupTrace::begin();
    clock.advance(120ms);
    StartupTrace::mark("storage ready");
    clock.advance(50ms);
    StartupTrace::mark("storage ready", QString("again"));

    EXPECT_EQ(StartupTrace::elapsedOf("main()"), 0);
    EXPECT_EQ(StartupTrace::elapsedOf("storage ready"), 120);
    // The second mark, at 170 ms, is dropped whole: its time, its detail and its log line.
    EXPECT_FALSE(StartupTrace::detailOf("storage ready").has_value());
    const auto lines = log.messages("StartupTrace");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "+0 ms  main()");
    EXPECT_EQ(lines[1], "+120 ms  storage ready");
}

TEST_F(StartupTraceTest, DetailEndsTheLineInParentheses)
{
    LogCapture log;
    StartupTrace::begin();
    clock.advance(7ms);
    StartupTrace::mark("first request sent", QString("POST api.example.com/v1/bootstrap"));
    EXPECT_EQ(log.messages("StartupTrace").back(), "+7 ms  first request sent  (POST api.example.com/v1/bootstrap)");
    EXPECT_EQ(StartupTrace::detailOf("first request sent"), "POST api.example.com/v1/bootstrap");
}

TEST_F(StartupTraceTest, BeginStartsAfresh)
{
    StartupTrace::begin();
    StartupTrace::mark("endpoint settled");
    clock.advance(30ms);
    StartupTrace::begin();
    EXPECT_FALSE(StartupTrace::elapsedOf("endpoint settled").has_value());
    clock.advance(5ms);
    StartupTrace::mark("endpoint settled");
    EXPECT_EQ(StartupTrace::elapsedOf("endpoint settled"), 5);
    // Two marks: main() from the second begin() and the new "endpoint settled", timed from there,
    // so 5 and not 35.
    EXPECT_EQ(StartupTrace::marks().size(), 2);
}
