// The probe queue: slots and priorities, one task per key, cancellation and the time limit.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/nodes/probe_queue.h"
#include "core/async.h"
#include "core/clock.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// `done` is needed beside `value`, because an empty value can mean either a task still pending or
// one that ended with none.
struct Outcome {
    bool done = false;
    ProbeQueue::Value value;
};

// Both arguments are taken by value, so the coroutine's frame keeps `out` alive even if the test
// has already let go of it.
QCoro::Task<void> collect(QCoro::Task<ProbeQueue::Value> task, std::shared_ptr<Outcome> out)
{
    out->value = co_await task;
    out->done = true;
}

// Bodies that wait until the test releases them (or their signal aborts), recording starts.
class ProbeQueueTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override
    {
        // Bodies still suspended are released and pumped while the queue and the virtual clock are
        // in place; only then is the clock taken away.
        for (auto &[key, gate] : gates)
            gate.complete(std::nullopt);
        test::waitUntil([] { return false; }, 0);
        Clock::setInstance(nullptr);
    }

    // The fixture and `key` are used only before the first suspension; afterwards the body touches
    // nothing but its own locals. Completing the gate at an abort makes it a body that obeys,
    // unlike those in the tests for a stubborn or hanging one.
    ProbeQueue::Body gatedBody(const std::string &key)
    {
        return [this, key](std::shared_ptr<ProbeAbortSignal> signal) -> QCoro::Task<ProbeQueue::Value> {
            started.push_back(key);
            ++bodyRuns[key];
            Completion<ProbeQueue::Value> gate = gates[key];
            signal->onAbort([gate]() mutable { gate.complete(std::nullopt); });
            auto wait = gate.wait();
            ProbeQueue::Value value = co_await wait;
            co_return value;
        };
    }
    // The default token is made anew for each call, so cancelling one caller cannot reach another
    // that did not pass a token.
    std::shared_ptr<Outcome> run(const std::string &key, bool foreground,
                                 std::shared_ptr<CancelToken> token = CancelToken::create())
    {
        auto out = std::make_shared<Outcome>();
        fireAndForget(collect(queue.run(key, gatedBody(key), foreground, token), out), "[test] ");
        return out;
    }
    void release(const std::string &key, int value)
    {
        gates[key].complete(std::any(value));
        // The condition is never true and the limit is 0, so this only lets the loop run once,
        // enough for the freed slot to be filled.
        test::waitUntil([] { return false; }, 0);
    }
    // Needs a finished outcome with a value that holds an `int`; check `value` first.
    static int intOf(const std::shared_ptr<Outcome> &out) { return std::any_cast<int>(*out->value); }

    // Declared before the queue, so it is destroyed after it.
    VirtualClock clock;
    ProbeQueue queue;
    std::map<std::string, Completion<ProbeQueue::Value>> gates;
    std::map<std::string, int> bodyRuns;
    std::vector<std::string> started;
};

TEST_F(ProbeQueueTest, ForegroundHoldsAtMostFourSlotsWhileBackgroundWaits)
{
    // f0 to f5 take the six slots, f6 and f7 wait, and b0 to b3 queue up behind them as background
    // work.
    for (int i = 0; i < 8; ++i)
        run("f" + std::to_string(i), true);
    for (int i = 0; i < 4; ++i)
        run("b" + std::to_string(i), false);
    // No background work waited while the first six were queued.
    EXPECT_EQ(started, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
    EXPECT_EQ(queue.runningForeground(), 6);

    // Freed slots go to background work until only four foreground tasks run.
    release("f0", 0);
    release("f1", 1);
    EXPECT_EQ(started.back(), "b1");
    EXPECT_EQ(queue.runningForeground(), 4);
    // From then on foreground tasks take the slots of finishing foreground tasks.
    release("f2", 2);
    EXPECT_EQ(started.back(), "f6");
    // Four foreground tasks are running, so a slot freed by background work goes to background
    // work again. At the end f4 to f7, b1 and b2 run and only b3 waits.
    release("b0", 0);
    EXPECT_EQ(started.back(), "b2");
    release("f3", 3);
    EXPECT_EQ(started.back(), "f7");
    EXPECT_EQ(queue.running(), 6);
    EXPECT_EQ(queue.runningForeground(), 4);
    EXPECT_EQ(queue.waitingBackground(), 1u);
}

TEST_F(ProbeQueueTest, EitherKindAloneFillsAllSlots)
{
    // The limit of four applies only while the other kind is waiting. The flag is part of the key
    // ("10" to "17", then "00" to "07"), so the second round does not meet gates that are already
    // completed.
    for (bool foreground : {true, false}) {
        for (int i = 0; i < 8; ++i)
            run(std::to_string(foreground) + std::to_string(i), foreground);
        EXPECT_EQ(queue.running(), 6) << foreground;
        for (int i = 0; i < 8; ++i)
            release(std::to_string(foreground) + std::to_string(i), i);
        EXPECT_EQ(queue.running(), 0);
    }
}

TEST_F(ProbeQueueTest, OneTaskPerKeySharesItsValue)
{
    // Fills the slots so that "k" has to wait; the first two calls join it in the queue and the
    // third joins it while it runs.
    for (int i = 0; i < 6; ++i)
        run("busy" + std::to_string(i), true);
    const auto waitingFirst = run("k", false);
    const auto waitingSecond = run("k", false);
    release("busy0", 0);
    const auto runningThird = run("k", true);
    EXPECT_EQ(queue.running(), 6);
    release("k", 42);
    for (const auto &out : {waitingFirst, waitingSecond, runningThird}) {
        ASSERT_TRUE(out->done && out->value);
        EXPECT_EQ(intOf(out), 42);
    }
    EXPECT_EQ(bodyRuns["k"], 1);
    EXPECT_FALSE(queue.hasTask("k"));
}

TEST_F(ProbeQueueTest, ForegroundCallRaisesAWaitingBackgroundTask)
{
    // Background tasks hold all six slots, so the four calls below can only queue and their order
    // is decided by kind and position.
    for (int i = 0; i < 6; ++i)
        run("busy" + std::to_string(i), false);
    run("bg-early", false);
    run("fg", true);
    run("bg-late", false);
    run("bg-late", true); // moves to the end of the foreground queue
    EXPECT_EQ(queue.waitingForeground(), 2u);
    for (int i = 0; i < 6; ++i)
        release("busy" + std::to_string(i), i);
    EXPECT_EQ(std::vector<std::string>(started.end() - 3, started.end()),
              (std::vector<std::string>{"fg", "bg-late", "bg-early"}));
    // "fg" and "bg-late": a raised task also counts as foreground once it runs.
    EXPECT_EQ(queue.runningForeground(), 2);
}

TEST_F(ProbeQueueTest, CancellingOneOfTwoWaitersSettlesOnlyThatOne)
{
    auto token = CancelToken::create();
    const auto cancelled = run("k", true, token);
    const auto kept = run("k", true);
    token->cancel();
    // Checked without pumping the loop: `cancel()` settles its waiter before it returns, while the
    // shared task goes on for the other caller.
    EXPECT_TRUE(cancelled->done);
    EXPECT_FALSE(cancelled->value);
    EXPECT_FALSE(kept->done);
    release("k", 7);
    ASSERT_TRUE(kept->value);
    EXPECT_EQ(intOf(kept), 7);
}

TEST_F(ProbeQueueTest, CancellingTheLastWaiterDropsAQueuedTaskUnrun)
{
    for (int i = 0; i < 6; ++i)
        run("busy" + std::to_string(i), true);
    auto token = CancelToken::create();
    const auto out = run("queued", true, token);
    token->cancel();
    EXPECT_TRUE(out->done);
    EXPECT_FALSE(queue.hasTask("queued"));
    EXPECT_EQ(queue.waitingForeground(), 0u);
    // Frees a slot that the dropped task would take if it were still queued. `count()` is used
    // below because `[]` would insert the key.
    release("busy0", 0);
    EXPECT_EQ(bodyRuns.count("queued"), 0u);
}

TEST_F(ProbeQueueTest, CancellingTheLastWaiterAbortsARunningTaskAndFreesItsKey)
{
    auto token = CancelToken::create();
    const auto out = run("k", true, token);
    token->cancel();
    EXPECT_TRUE(out->done);
    EXPECT_FALSE(out->value);
    EXPECT_FALSE(queue.hasTask("k"));
    EXPECT_EQ(queue.running(), 0); // the gated body returned at its abort

    // The same token, already cancelled, queues nothing.
    const auto late = run("other", true, token);
    EXPECT_TRUE(late->done);
    EXPECT_FALSE(late->value);
    EXPECT_FALSE(queue.hasTask("other"));
    EXPECT_EQ(bodyRuns.count("other"), 0u);
}

TEST_F(ProbeQueueTest, AbortedRunningTaskKeepsItsSlotUntilTheBodyReturns)
{
    auto token = CancelToken::create();
    Completion<ProbeQueue::Value> stubborn; // ignores its abort signal
    std::shared_ptr<ProbeAbortSignal> signal;
    auto out = std::make_shared<Outcome>();
    fireAndForget(collect(queue.run(
                              "slow",
                              [&](std::shared_ptr<ProbeAbortSignal> s) -> QCoro::Task<ProbeQueue::Value> {
                                  // The signal is passed out so the test can see the abort, while
                                  // the body waits on and ignores it.
                                  signal = s;
                                  auto wait = stubborn.wait();
                                  co_return co_await wait;
                              },
                              true, token),
                          out),
                  "[test] ");
    token->cancel();
    ASSERT_TRUE(signal);
    EXPECT_TRUE(signal->aborted());
    EXPECT_TRUE(out->done);
    EXPECT_FALSE(queue.hasTask("slow"));
    // The key is free but the slot is not: the body still runs, so the queue goes on counting it
    // and does not exceed its limit of real work.
    EXPECT_EQ(queue.running(), 1);
    const auto fresh = run("slow", true); // a new task under the freed key
    // Only `gatedBody()` counts runs, so this 1 is the new task; the stubborn body is not
    // included.
    EXPECT_EQ(bodyRuns["slow"], 1);
    stubborn.complete(std::any(5));
    test::waitUntil([] { return false; }, 0);
    EXPECT_EQ(queue.running(), 1);
    EXPECT_FALSE(fresh->done); // the late value reached nobody
    release("slow", 6);
    EXPECT_EQ(intOf(fresh), 6);
}

TEST_F(ProbeQueueTest, BodyPastTheLimitIsAbortedAndGivesNone)
{
    Completion<ProbeQueue::Value> never;
    std::shared_ptr<ProbeAbortSignal> signal;
    auto out = std::make_shared<Outcome>();
    fireAndForget(collect(queue.run(
                              "hang",
                              [&](std::shared_ptr<ProbeAbortSignal> s) -> QCoro::Task<ProbeQueue::Value> {
                                  signal = s;
                                  auto wait = never.wait();
                                  co_return co_await wait;
                              },
                              true, CancelToken::create()),
                          out),
                  "[test] ");
    // The limit is 12 s: at 11999 ms the caller still waits, one millisecond later it gets no
    // value.
    clock.advance(11999ms);
    EXPECT_FALSE(out->done);
    clock.advance(1ms);
    EXPECT_TRUE(out->done);
    EXPECT_FALSE(out->value);
    EXPECT_TRUE(signal->aborted());
    // Unlike a cancelled task, one past the limit gives up its slot although its body has not
    // returned; otherwise a hanging body would block the slot for good.
    EXPECT_EQ(queue.running(), 0);
    // Lets the suspended body finish while the test's locals still exist.
    never.complete(std::any(1));
    test::waitUntil([] { return false; }, 0);
}

TEST_F(ProbeQueueTest, FailingBodyOrWrongTypeGivesNone)
{
    const auto throwing = [](std::shared_ptr<ProbeAbortSignal>) -> QCoro::Task<ProbeQueue::Value> {
        throw std::runtime_error("boom");
        // Not reached, but it makes the lambda a coroutine, so the exception ends up in the task
        // and does not leave the call itself.
        co_return std::nullopt;
    };
    const auto text = [](std::shared_ptr<ProbeAbortSignal>) -> QCoro::Task<ProbeQueue::Value> {
        co_return std::any(std::string("text"));
    };
    EXPECT_FALSE(test::awaitTask(queue.run("a", throwing, true, CancelToken::create())));
    // The body succeeds with a string; asking for an `int` turns the mismatch into no value,
    // whereas the call below with the right type gets the text.
    EXPECT_FALSE(test::awaitTask(queue.runAs<int>("b", text, true, CancelToken::create())));
    EXPECT_EQ(test::awaitTask(queue.runAs<std::string>("c", text, true, CancelToken::create())), "text");
    EXPECT_EQ(queue.running(), 0);
}

TEST(CancelTokenTest, CallbacksRunOnceInOrderDespiteErrors)
{
    auto token = CancelToken::create();
    std::vector<int> calls;
    token->registerCallback([&] { calls.push_back(1); });
    token->registerCallback([&] { throw std::runtime_error("x"); });
    const auto removed = token->registerCallback([&] { calls.push_back(9); });
    token->registerCallback([&] { calls.push_back(3); });
    // Removes the 9 before the cancel. The throwing callback does not stop the one behind it, and
    // the second `cancel()` runs nothing again, which leaves 1, 3 and the late 4.
    token->unregister(removed);
    token->cancel();
    token->cancel();
    token->registerCallback([&] { calls.push_back(4); }); // already cancelled: runs at once
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(token->callbackCount(), 0u);
}

} // namespace
} // namespace tv
