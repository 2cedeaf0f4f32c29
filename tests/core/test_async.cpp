/*
 * Drives the coroutine helpers of core/async.h on simulated time: a case starts tasks, moves a
 * virtual clock forward by hand and checks which tasks are ready and what value or exception they
 * give. The fixture installs its clock before each test, so the small sleeping coroutines below
 * reach it through Clock::instance() without being handed it. QCoro tasks start running when they
 * are called, so a sleep is registered, and its delay starts to count, before the first advance.
 * The nextEmission case is different: it is driven by posted Qt events instead of by the clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QCoroTask>
#include <QObject>

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "testkit/ready_result.h"

using namespace tv;
using tv::testing::resultOf;
using namespace std::chrono_literals;

namespace {

class AsyncTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override { Clock::setInstance(nullptr); }

    // The process clock points at this member while a test runs; TearDown takes the pointer back
    // before the member is destroyed.
    VirtualClock clock;
};

// The counter goes up when the task itself gets past its sleep, whether or not somebody still
// waits for the value. That lets a test see that an abandoned task ran on to its end.
template <typename T>
QCoro::Task<T> valueAfter(Millis delay, T value, int *ended = nullptr)
{
    co_await Clock::instance().sleepFor(delay);
    if (ended)
        ++*ended;
    co_return value;
}

// The message is taken by value because the coroutine frame must own it across the sleep. The
// exception is kept in the task and comes out where the result is read.
QCoro::Task<int> failAfter(Millis delay, std::string message)
{
    co_await Clock::instance().sleepFor(delay);
    throw Exception(message);
}

// The delay in milliseconds becomes part of the message, so a test can tell which of several tasks
// failed: 5ms gives "void failed after 5", 1s gives "void failed after 1000".
QCoro::Task<void> doneAfter(Millis delay, bool fails)
{
    co_await Clock::instance().sleepFor(delay);
    if (fails)
        throw Exception("void failed after " + std::to_string(delay.count()));
}

} // namespace

// ---- Completion ----

TEST_F(AsyncTest, CompletionWaitersTimeOutEachOnTheirOwn)
{
    Completion<int> gate;
    auto shortWait = gate.wait(10s);
    auto longWait = gate.wait(30s);
    auto patient = gate.wait();
    EXPECT_EQ(gate.waiterCount(), 3u);

    // Only the 10 s limit is reached here. The timed-out wait must also leave the waiter list, so
    // the count drops from 3 to 2 while the 30 s wait and the unlimited one stay.
    clock.advance(10s);
    EXPECT_THROW(resultOf(shortWait), TimeoutException);
    EXPECT_FALSE(longWait.isReady());
    EXPECT_FALSE(patient.isReady());
    EXPECT_EQ(gate.waiterCount(), 2u);

    EXPECT_TRUE(gate.complete(7));
    EXPECT_EQ(resultOf(longWait), 7);
    EXPECT_EQ(resultOf(patient), 7);
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the remaining time-out is cancelled";

    // The first outcome stands: later calls return false and change nothing, so the wait below
    // still gets 7 and not 8 or the "late" failure.
    EXPECT_FALSE(gate.complete(8));
    EXPECT_FALSE(gate.fail(Exception("late")));
    auto after = gate.wait(1s);
    EXPECT_EQ(resultOf(after), 7) << "a waiter after completion gets the value at once";
    EXPECT_TRUE(gate.isCompleted());
    EXPECT_FALSE(gate.hasFailed());
}

TEST_F(AsyncTest, CompletionFailureReachesEveryWaiterAndCopiesShareIt)
{
    Completion<> gate;
    auto first = gate.wait();
    auto second = gate.wait(5s);
    {
        // Failing through a copy settles the original too, because both handles refer to one
        // shared state. The copy is gone before the results are read, so the failure can't live in
        // the handle itself.
        Completion<> copy = gate;
        EXPECT_TRUE(copy.isSameAs(gate));
        EXPECT_TRUE(copy.fail(Exception("refused")));
    }
    EXPECT_FALSE(gate.complete());
    for (auto *task : {&first, &second}) {
        try {
            resultOf(*task);
            ADD_FAILURE() << "expected a failure";
        } catch (const Exception &e) {
            // what() puts the type name before the message, hence the prefix that was not in the
            // constructor argument.
            EXPECT_STREQ(e.what(), "Exception: refused");
        }
    }
    EXPECT_TRUE(gate.hasFailed());
}

TEST_F(AsyncTest, CompletionWaiterMayDropTheLastHandle)
{
    auto gate = std::make_unique<Completion<std::string>>();
    std::string seen;
    // The lambda captures nothing and takes pointers instead: parameters are copied into the
    // coroutine frame, whereas captures would stay in the closure object.
    auto waiter = [](Completion<std::string> *holder, std::unique_ptr<Completion<std::string>> *owner,
                     std::string *out) -> QCoro::Task<void> {
        *out = co_await holder->wait();
        owner->reset(); // the waiter destroys the completion it was woken by
    };
    auto task = waiter(gate.get(), &gate, &seen);
    // The waiter resumes inside this call and resets the gate, so the object whose complete() is
    // running is destroyed before complete() returns. Nothing after the resumption may touch that
    // object's members.
    gate->complete("ready");
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(seen, "ready");
    EXPECT_EQ(gate, nullptr);
}

// ---- SingleFlight ----

TEST_F(AsyncTest, SingleFlightSharesOneRunAndClearsAfterIt)
{
    SingleFlight<int> flight;
    int started = 0;
    // The value tells the runs apart: the first gives 100 + 1 = 101, the second 102. This lambda
    // is no coroutine itself, so it uses its captured reference before it returns.
    auto factory = [&] {
        ++started;
        return valueAfter(5s, 100 + started);
    };
    auto a = flight.run(factory);
    clock.advance(2s);
    // These two join at 2 s a run that began at 0 s, so they end with it at 5 s instead of waiting
    // 5 s of their own.
    auto b = flight.run(factory);
    auto c = flight.run(factory);
    EXPECT_TRUE(flight.isRunning());
    clock.advance(3s);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(resultOf(a), 101);
    EXPECT_EQ(resultOf(b), 101);
    EXPECT_EQ(resultOf(c), 101);
    EXPECT_FALSE(flight.isRunning());

    auto d = flight.run(factory);
    clock.advance(5s);
    EXPECT_EQ(resultOf(d), 102);
    EXPECT_EQ(started, 2);
}

TEST_F(AsyncTest, SingleFlightFailureIsTheSameForEveryCallerThenClears)
{
    SingleFlight<int> flight;
    int started = 0;
    auto failing = [&] {
        ++started;
        return failAfter(1s, "down");
    };
    auto a = flight.run(failing);
    auto b = flight.run(failing);
    clock.advance(1s);
    // Only the addresses are kept for comparison; the exceptions are not read through these
    // pointers once their handlers have ended.
    const void *seenA = nullptr;
    const void *seenB = nullptr;
    try {
        resultOf(a);
    } catch (const Exception &e) {
        seenA = &e;
        EXPECT_STREQ(e.what(), "Exception: down");
    }
    try {
        resultOf(b);
    } catch (const Exception &e) {
        seenB = &e;
    }
    // Without this check two calls that both failed to throw would leave two null pointers, which
    // compare equal and would pass.
    ASSERT_NE(seenA, nullptr);
    EXPECT_EQ(seenA, seenB) << "both callers get the very same exception";
    EXPECT_FALSE(flight.isRunning());

    // A factory that throws before giving a task fails the run the same way.
    auto throwsAtOnce = flight.run([]() -> QCoro::Task<int> { throw Exception("no task"); });
    EXPECT_THROW(resultOf(throwsAtOnce), Exception);
    EXPECT_FALSE(flight.isRunning());
    EXPECT_EQ(started, 1);
}

TEST_F(AsyncTest, SingleFlightRetryFromAWaiterStartsAFreshRunAndTheHolderMayGo)
{
    auto flight = std::make_unique<SingleFlight<std::string>>();
    int started = 0;
    // A capturing lambda coroutine as factory: the flight keeps it alive while it runs.
    auto factory = [&started, suffix = std::string("-run")]() -> QCoro::Task<std::string> {
        // The number is taken before the sleep, so a run keeps its own even if another one starts
        // later.
        const int n = ++started;
        co_await Clock::instance().sleepFor(1s);
        co_return std::to_string(n) + suffix;
    };
    std::vector<std::string> results;
    // The second run() is called straight from the continuation of the first. The flight must
    // therefore be cleared before its waiters are resumed, or this call would join the finished
    // run and give "1-run" twice.
    auto retrying = [](SingleFlight<std::string> *f, decltype(factory) make, std::vector<std::string> *out) -> QCoro::Task<void> {
        out->push_back(co_await f->run(make));
        out->push_back(co_await f->run(make)); // the first run is over: a new one starts
    };
    auto task = retrying(flight.get(), factory, &results);
    clock.advance(1s);
    EXPECT_EQ(started, 2);
    clock.advance(1s);
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(results, (std::vector<std::string>{"1-run", "2-run"}));

    // The third run is already suspended in its sleep when run() returns, so the reset falls in
    // the middle of it. The caller's task must still receive the value without the flight object.
    auto orphan = flight->run(factory);
    flight.reset(); // the holder goes while its run is under way
    clock.advance(1s);
    EXPECT_EQ(resultOf(orphan), "3-run");
}

// ---- firstInOrder ----

namespace {

// An empty value means the task ends without an answer. With fails set the task throws instead and
// the value is never returned.
struct Probe {
    Millis delay;
    std::optional<int> value;
    bool fails = false;
};

QCoro::Task<std::optional<int>> probe(Probe p)
{
    co_await Clock::instance().sleepFor(p.delay);
    if (p.fails)
        throw SocketException("unreachable");
    co_return p.value;
}

// knownAt is the longest delay among the tasks up to and including the winner. With delays 5, 20
// and 15 s and the value in the third, that is 20 s; if all are empty, the whole list counts.
struct FirstCase {
    const char *name;
    std::vector<Probe> probes;
    std::optional<int> expected;
    Millis knownAt;
};

} // namespace

TEST_F(AsyncTest, FirstInOrderWaitsOnlyForEarlierTasks)
{
    const std::vector<FirstCase> cases = {
        {"earlier slow empty holds back a later value", {{30s, {}}, {10s, 2}, {5s, 3}}, 2, 30s},
        {"first value is known while later tasks run", {{10s, 1}, {40s, 2}}, 1, 10s},
        {"a value after empties", {{5s, {}}, {20s, {}}, {15s, 9}}, 9, 20s},
        {"a failure counts as empty", {{5s, {}, true}, {8s, 4}}, 4, 8s},
        {"all empty", {{5s, {}}, {25s, {}, true}}, std::nullopt, 25s},
        {"no tasks", {}, std::nullopt, 0s},
    };
    for (const FirstCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each task starts as it is created, and no time passes in between, so all delays of a
        // case count from the same moment.
        std::vector<QCoro::Task<std::optional<int>>> tasks;
        for (const Probe &p : c.probes)
            tasks.push_back(probe(p));
        auto first = firstInOrder(std::move(tasks));
        // The answer is pinned to the millisecond: not ready 1 ms before knownAt, ready at it. An
        // empty list must answer without any advance.
        if (c.knownAt > 0s) {
            clock.advance(c.knownAt - 1ms);
            EXPECT_FALSE(first.isReady());
            clock.advance(1ms);
        }
        EXPECT_EQ(resultOf(first), c.expected);
        clock.advance(60s); // let the rest end before the next case
    }
}

TEST_F(AsyncTest, FirstInOrderLeavesLaterTasksRunning)
{
    int ended = 0;
    // The type is spelled out because a plain 1 would make a Task<int>, which is not the optional
    // result used for the ordered search.
    auto first =
        firstInOrder(taskList(valueAfter<std::optional<int>>(1s, 1, &ended), valueAfter<std::optional<int>>(9s, 2, &ended)));
    clock.advance(1s);
    EXPECT_EQ(resultOf(first), 1);
    EXPECT_EQ(ended, 1);
    clock.advance(8s);
    EXPECT_EQ(ended, 2);
}

// ---- all ----

TEST_F(AsyncTest, AllKeepsListOrderAndPassesOnTheFirstFailureInListOrderAfterAllEnded)
{
    // The tasks end in the order 2, 3, 1, yet the values must come in list order. At 20 ms the
    // first is still asleep, so nothing is ready.
    auto values = all(taskList(valueAfter(30ms, 1), valueAfter(10ms, 2), valueAfter(20ms, 3)));
    clock.advance(20ms);
    EXPECT_FALSE(values.isReady());
    clock.advance(10ms);
    EXPECT_EQ(resultOf(values), (std::vector<int>{1, 2, 3}));

    int ended = 0;
    // "third" fails first in time, at 10 ms, but "second" stands earlier in the list and is the
    // one passed on, and only once the last task has ended at 40 ms.
    auto failing =
        all(taskList(valueAfter(5ms, 1), failAfter(20ms, "second"), failAfter(10ms, "third"), valueAfter(40ms, 4, &ended)));
    clock.advance(39ms);
    EXPECT_FALSE(failing.isReady()) << "waits for every task";
    clock.advance(1ms);
    EXPECT_EQ(ended, 1);
    try {
        resultOf(failing);
        ADD_FAILURE() << "expected a failure";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Exception: second");
    }

    auto voids = all(taskList(doneAfter(10ms, false), doneAfter(5ms, true), doneAfter(1ms, true)));
    clock.advance(10ms);
    try {
        resultOf(voids);
        ADD_FAILURE() << "expected a failure";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Exception: void failed after 5");
    }
    // An empty list has no task to wait for, so the empty result is there without an advance.
    auto none = all(std::vector<QCoro::Task<int>>{});
    EXPECT_TRUE(resultOf(none).empty());
}

// ---- withTimeout ----

TEST_F(AsyncTest, WithTimeoutGivesUpButTheTaskRunsOn)
{
    auto fast = withTimeout(valueAfter(1s, 5), 2s);
    clock.advance(1s);
    EXPECT_EQ(resultOf(fast), 5);

    int ended = 0;
    auto slow = withTimeout(valueAfter(10s, 6, &ended), 2s);
    clock.advance(2s);
    EXPECT_THROW(resultOf(slow), TimeoutException);
    clock.advance(8s);
    EXPECT_EQ(ended, 1) << "the task is not cancelled; its late result is dropped";

    auto failing = withTimeout(failAfter(1s, "refused"), 2s);
    clock.advance(1s);
    EXPECT_THROW(resultOf(failing), Exception);

    auto voidTask = withTimeout(doneAfter(3s, false), 2s);
    clock.advance(2s);
    EXPECT_THROW(resultOf(voidTask), TimeoutException);
    clock.advance(1s);
    // The limit timers of the earlier calls have to be gone as well, not only those of the void
    // task.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// ---- nextEmission ----

namespace {

// A new wait begins only after the previous one has resumed, so an emission between the two
// belongs to neither. The first wait is in place when the call returns.
QCoro::Task<void> countEmissions(QObject *object, int *seen, int waits)
{
    for (int i = 0; i < waits; ++i) {
        co_await nextEmission(object, &QObject::objectNameChanged);
        ++*seen;
    }
}

} // namespace

// Several emissions queued before the first resumes the wait: the later calls find the wait
// gone (qCoro's own wait is freed under them) and the next wait counts only what follows it.
TEST_F(AsyncTest, NextEmissionResumesOnceFromTheLoopAndQueuedEmissionsReachNothingFreed)
{
    QObject object;
    int seen = 0;
    auto waits = countEmissions(&object, &seen, 2);
    // Qt emits objectNameChanged only when the name really changes, hence a different name each
    // time.
    object.setObjectName(QStringLiteral("a"));
    object.setObjectName(QStringLiteral("b"));
    object.setObjectName(QStringLiteral("c"));
    EXPECT_EQ(seen, 0) << "resumed from the event loop, not from inside the emission";
    // The first queued call resumes the coroutine, which at once begins its second wait while the
    // calls for "b" and "c" are still queued. Those must not complete it, so the count stops at 1.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(waits.isReady());

    object.setObjectName(QStringLiteral("d"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(waits.isReady());
}

// ---- fireAndForget ----

TEST_F(AsyncTest, FireAndForgetLogsWhatATaskThrows)
{
    LogCapture log;
    fireAndForget(doneAfter(1s, true), QStringLiteral("[Dashboard] "));
    fireAndForget(valueAfter(1s, 3), QStringLiteral("[Quiet] "));
    fireAndForget(
        []() -> QCoro::Task<void> {
            // The closure is a temporary that dies while this sleep is pending; having no
            // captures, the coroutine needs nothing from it.
            co_await Clock::instance().sleepFor(2s);
            throw 42;
        }(),
        QStringLiteral("[Odd] "));
    EXPECT_TRUE(log.records().empty());
    clock.advance(2s);
    // Two records from three tasks: a task that ends normally logs nothing. The thrown int has no
    // message to read, so it becomes "unknown error".
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].message, "[Dashboard] Exception: void failed after 1000");
    EXPECT_EQ(log.records()[1].message, "[Odd] unknown error");
    EXPECT_FALSE(log.contains("[Quiet]"));
}
