/*
 * Checks timers and coroutine sleeps on a virtual clock, which moves only when told to, and at the
 * end on the real clock of the Qt event loop. The virtual cases register callbacks or start a
 * sleeping coroutine, advance, and compare what was recorded with exact times. Coroutines find
 * their clock through Clock::instance(), so it must be installed before they start; timers are
 * started directly on the object under test. A test that installs a clock has to leave none
 * installed, because the last test expects instance() to give the real one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/clock.h"
#include "core/log.h"

using namespace tv;
using namespace std::chrono_literals;

namespace {

class VirtualClockTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override { Clock::setInstance(nullptr); }
    VirtualClock clock;
};

// Four 30 s attempts, one after the other, each waiting on the process clock.
QCoro::Task<int> fourAttempts(std::vector<std::int64_t> *wakeMs)
{
    int attempts = 0;
    for (int i = 0; i < 4; ++i) {
        co_await Clock::instance().sleepFor(30s);
        // The time is read at the moment of waking. In one long advance now() must show the due
        // time of this sleep, not the end of the advance, or all four entries would be equal and
        // the later sleeps would start too late.
        wakeMs->push_back(Clock::instance().now().millisSinceEpoch());
        ++attempts;
    }
    co_return attempts;
}

// Resumes through a queued event, as channel answers and QCoro signal waits do.
// Resumes from the event loop (a queued call), as replies and dialogs resume. (Awaiting a Qt
// signal with a private-signal tag binds a null reference inside QCoro.)
struct QueuedHop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Posting to the application object makes its thread's event loop resume the coroutine, so
        // an application object must exist and events must be processed for the wait to end.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// The hop takes no virtual time: the second sleep has to count from 10 s and end at 15 s. That
// holds only if the clock lets queued events run before it moves on past 10 s.
QCoro::Task<void> hopThroughEventLoop(std::vector<std::string> *seen)
{
    co_await Clock::instance().sleepFor(10s);
    co_await QueuedHop{};
    seen->push_back("hopped");
    co_await Clock::instance().sleepFor(5s);
    seen->push_back("slept again");
}

} // namespace

TEST_F(VirtualClockTest, LongWaitsCostNoRealTime)
{
    QElapsedTimer real;
    real.start();
    // Wake times are compared relative to this reading, so the test does not depend on where the
    // virtual clock starts.
    const std::int64_t startMs = clock.now().millisSinceEpoch();

    bool longFired = false;
    clock.startTimer(300s, [&] { longFired = true; });
    std::vector<std::int64_t> wakeMs;
    auto attempts = fourAttempts(&wakeMs);

    clock.advance(299s);
    EXPECT_FALSE(longFired);
    EXPECT_EQ(wakeMs.size(), 4u); // 30, 60, 90 and 120 s are all due by now
    clock.advance(1s);
    EXPECT_TRUE(longFired);
    EXPECT_TRUE(attempts.isReady());
    EXPECT_EQ(wakeMs, (std::vector<std::int64_t>{startMs + 30000, startMs + 60000, startMs + 90000, startMs + 120000}));
    EXPECT_LT(real.elapsed(), 1000);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(VirtualClockTest, FiresInDueOrderTiesInStartOrderEachAtItsOwnTime)
{
    const auto start = clock.monotonic();
    std::vector<std::string> order;
    // The name and the expected time are copied into the callback because they are parameters of a
    // call that has ended when the timer fires.
    auto record = [&](std::string name, std::chrono::milliseconds expectedAt) {
        return [&, name, expectedAt] {
            order.push_back(name);
            EXPECT_EQ(clock.monotonic() - start, expectedAt) << name;
        };
    };
    // The latest timer is started first, so plain start order would give the wrong result; "a" and
    // "b" share a due time and only start order decides between them.
    clock.startTimer(20ms, record("c", 20ms));
    clock.startTimer(10ms, record("a", 10ms));
    clock.startTimer(10ms, record("b", 10ms));
    // Started from inside a firing: due 10 ms after that firing, so before "c".
    clock.startTimer(5ms, [&] {
        order.push_back("early");
        // During the callback the clock stands at 5 ms, so this one is due at 15 ms, still within
        // the running advance. Counted from the end of the advance it would be due at 60 ms and
        // never be recorded.
        clock.startTimer(10ms, record("chained", 15ms));
    });

    clock.advance(0ms);
    EXPECT_TRUE(order.empty()) << "nothing is due at once";
    clock.advance(50ms);
    EXPECT_EQ(order, (std::vector<std::string>{"early", "a", "b", "chained", "c"}));
    EXPECT_EQ(clock.monotonic() - start, 50ms);
}

TEST_F(VirtualClockTest, PeriodicRearmsAndCancelStopsIt)
{
    std::vector<std::chrono::nanoseconds> ticks;
    const auto start = clock.monotonic();
    TimerId periodic = clock.startTimer(
        100ms, [&] { ticks.push_back(clock.monotonic() - start); }, true);
    // Ticks fall at 100, 200 and 300 ms; the next would come at 400, so cancelling at 350 leaves
    // three.
    clock.advance(350ms);
    EXPECT_EQ(ticks, (std::vector<std::chrono::nanoseconds>{100ms, 200ms, 300ms}));

    clock.cancelTimer(periodic);
    clock.cancelTimer(periodic); // twice: ignored
    clock.cancelTimer(987654);   // unknown: ignored
    clock.advance(1s);
    EXPECT_EQ(ticks.size(), 3u);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // A periodic timer that cancels itself from its own callback fires once.
    int selfCancelling = 0;
    // Declared before the start because the callback captures it by reference and needs the id
    // that startTimer returns. The first firing comes only in a later advance, when the id is set.
    TimerId id = 0;
    id = clock.startTimer(
        10ms,
        [&] {
            ++selfCancelling;
            clock.cancelTimer(id);
        },
        true);
    // Time enough for ten firings if the cancel inside the callback were ignored or the timer were
    // armed again after it.
    clock.advance(100ms);
    EXPECT_EQ(selfCancelling, 1);

    // A single-shot timer cancelled before it is due never fires.
    bool fired = false;
    const TimerId single = clock.startTimer(10ms, [&] { fired = true; });
    EXPECT_NE(single, 0u);
    clock.advance(5ms);
    clock.cancelTimer(single);
    clock.advance(10ms);
    EXPECT_FALSE(fired);
}

TEST_F(VirtualClockTest, SleepForResumesAfterQueuedHopsWithinOneAdvance)
{
    std::vector<std::string> seen;
    auto task = hopThroughEventLoop(&seen);
    // One second short of the second sleep's end at 10 + 5 = 15 s.
    clock.advance(14s);
    EXPECT_EQ(seen, (std::vector<std::string>{"hopped"}));
    clock.advance(1s);
    EXPECT_EQ(seen, (std::vector<std::string>{"hopped", "slept again"}));
    EXPECT_TRUE(task.isReady());
}

TEST_F(VirtualClockTest, SetWallTimeMovesOnlyWallTime)
{
    const auto mono = clock.monotonic();
    bool fired = false;
    // The timer is started before the jump, to show that timers follow monotonic time: the jump
    // neither fires it nor puts it off.
    clock.startTimer(1s, [&] { fired = true; });
    const Instant past = Instant::fromMillisSinceEpoch(946684800000, true);
    clock.setWallTime(past);
    EXPECT_EQ(clock.now(), past);
    EXPECT_EQ(clock.monotonic(), mono);
    EXPECT_FALSE(fired);
    EXPECT_EQ(Instant::nowUtc(), past);
    EXPECT_FALSE(Instant::nowLocal().isUtc());

    clock.advance(1500ms);
    EXPECT_TRUE(fired);
    // An advance moves both readings, so wall time goes on from the value it was set to.
    EXPECT_EQ(clock.now(), past.addMillis(1500));
}

TEST_F(VirtualClockTest, ScopedTimerCancelsOnRestartAndDestruction)
{
    int first = 0, second = 0, dropped = 0;
    ScopedTimer timer;
    timer.start(10ms, [&] { ++first; });
    timer.start(20ms, [&] { ++second; }); // restart replaces the first
    EXPECT_TRUE(timer.isActive());
    {
        // Leaving the inner scope destroys the timer before its 5 ms are up, which must cancel the
        // callback.
        ScopedTimer gone;
        gone.start(5ms, [&] { ++dropped; });
    }
    clock.advance(30ms);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_FALSE(timer.isActive()) << "a single-shot timer is inactive once fired";

    int ticks = 0;
    timer.start(
        10ms, [&] { ++ticks; }, true);
    // Three ticks, at 10, 20 and 30 ms. Unlike a fired single-shot timer, a periodic one stays
    // active until it is cancelled.
    clock.advance(35ms);
    EXPECT_TRUE(timer.isActive());
    timer.cancel();
    clock.advance(100ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ScopedTimerLifetime, SurvivesItsClockAndAClockSwitch)
{
    // Declared outside the block so that it is destroyed after the clock it was started on.
    ScopedTimer outlives;
    {
        VirtualClock clock;
        Clock::setInstance(&clock);
        outlives.start(1s, [] {});
        EXPECT_TRUE(outlives.isActive());
    } // the clock uninstalls itself when destroyed
    EXPECT_FALSE(outlives.isActive());
    outlives.cancel(); // must not touch the destroyed clock

    VirtualClock first;
    Clock::setInstance(&first);
    int fired = 0;
    ScopedTimer timer;
    timer.start(1s, [&] { ++fired; });
    VirtualClock second;
    Clock::setInstance(&second);
    timer.cancel(); // cancels on the clock it was started on
    // Goes past the due time on the first clock: had the cancel gone to the newly installed one,
    // the callback would fire here.
    first.advance(2s);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(first.pendingTimers(), 0u);
    Clock::setInstance(nullptr);
}

TEST(VirtualClockFailures, ACallbackThatThrowsIsLoggedAndTimeGoesOn)
{
    VirtualClock clock;
    LogCapture log;
    bool later = false;
    // The exception must stop neither advance() nor the timer due 1 ms later.
    clock.startTimer(1ms, [] { throw std::runtime_error("boom"); });
    clock.startTimer(2ms, [&] { later = true; });
    clock.advance(5ms);
    EXPECT_TRUE(later);
    EXPECT_TRUE(log.contains("[Clock] timer callback failed: boom"));
}

TEST(RealClock, TimersAndSleepRunOnTheEventLoop)
{
    Clock &real = Clock::instance();
    const auto before = real.monotonic();
    std::vector<std::string> order;
    // Started in reverse of their due order, with the cancelled timer due between them, so the
    // expected order can come only from due times and a working cancel.
    real.startTimer(30ms, [&] { order.push_back("late"); });
    real.startTimer(5ms, [&] { order.push_back("early"); });
    const TimerId cancelled = real.startTimer(10ms, [&] { order.push_back("cancelled"); });
    real.cancelTimer(cancelled);
    int ticks = 0;
    TimerId periodic = 0;
    periodic = real.startTimer(
        5ms,
        [&] {
            // The timer stops itself at the third tick, well before the sleep below ends, so the
            // count does not depend on how many more periods would fit.
            if (++ticks == 3)
                real.cancelTimer(periodic);
        },
        true);

    // Runs the event loop until the sleep ends; without a running loop none of these timers would
    // fire.
    QCoro::waitFor(real.sleepFor(60ms));
    // Only a lower bound is checked, since a busy machine may wake later.
    EXPECT_GE(real.monotonic() - before, 60ms);
    EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(ticks, 3);
    const auto wall = real.now();
    EXPECT_TRUE(wall.isUtc());
    EXPECT_GT(wall.millisSinceEpoch(), 1700000000000);
}
