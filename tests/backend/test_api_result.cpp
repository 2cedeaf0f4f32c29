// Screen-level calls: the 30 s limit on the virtual clock, failure texts, the error banner and
// the loading flag.
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QObject>

#include <gtest/gtest.h>

#include "backend/api_result.h"
#include "core/clock.h"
#include "core/errors.h"

// Readable failure output for Qt texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace tv {
namespace {

using namespace std::chrono_literals;

// The same text is expected when the 30 s limit of runApiCall() runs out and when the call itself
// throws a TimeoutException, so both kinds of test compare with this constant.
const QString kTimedOut = QStringLiteral("Request timed out. Please try again.");

// A call that stays pending until the test opens or fails it.
class Gate {
public:
    // Awaited through a pointer: QCoro may copy a plain awaitable, which would lose the waiter.
    struct Awaiter {
        // Not owned. The suspended coroutine has to keep the gate alive itself, through the
        // parameter of waitAt() or through a lambda capture.
        Gate *gate;
        bool await_ready() const noexcept { return gate->m_done; }
        // There is room for one waiter. A second co_await before the gate opens would overwrite
        // the first handle, and that coroutine would never be resumed.
        void await_suspend(std::coroutine_handle<> h) noexcept { gate->m_waiter = h; }
        // Runs when the waiter continues, so an error given to fail() is thrown inside the
        // awaiting coroutine, just as a real failing call would throw there.
        int await_resume() const
        {
            if (gate->m_error)
                std::rethrow_exception(gate->m_error);
            return gate->m_value;
        }
    };
    Awaiter operator co_await() { return Awaiter{this}; }

    void open(int value)
    {
        // Stored before finish(), because finish() resumes the waiter at once and await_resume()
        // reads the value before open() returns.
        m_value = value;
        finish();
    }
    void fail(std::exception_ptr error)
    {
        m_error = std::move(error);
        finish();
    }

private:
    // Resumes the waiter inside the call, without an event loop. Once open() or fail() returns,
    // the coroutines behind the gate have already run on, which is why the tests can check
    // isReady() on the next line.
    void finish()
    {
        m_done = true;
        // The handle is cleared before it is resumed, so opening the gate again cannot resume a
        // coroutine frame that has already ended.
        if (auto h = std::exchange(m_waiter, nullptr))
            h.resume();
    }
    bool m_done = false;
    int m_value = 0;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

// The pointer is taken by value and so lives in the coroutine frame: the gate outlasts the wait
// even if the lambda that made the task is gone.
QCoro::Task<int> waitAt(std::shared_ptr<Gate> gate) { co_return co_await *gate; }

// One call of the banner hook. The context is kept only to compare its address.
struct Banner {
    QObject *context;
    QString message;
};

// Puts a virtual clock and a recording banner hook in place for each test. Time moves only through
// clock.advance(), so the 30 s limit can be reached without waiting, and every banner shown ends
// up in the vector.
class RunApiCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        setErrorBannerHook([this](QObject *context, const QString &message) { banners.push_back({context, message}); });
    }
    void TearDown() override
    {
        // The hook captures this fixture and the clock is one of its members, so both must be
        // unregistered before the fixture is destroyed.
        setErrorBannerHook({});
        Clock::setInstance(nullptr);
    }

    VirtualClock clock;
    std::vector<Banner> banners;
};

TEST_F(RunApiCall, SuccessGivesTheValueAndLeavesNoTimer)
{
    // A live context with showError set would allow a banner, so the empty list below shows that
    // success raises none.
    QObject view;
    auto result = QCoro::waitFor(runApiCall([]() -> QCoro::Task<int> { co_return 42; }, &view, true));
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value(), 42);
    EXPECT_FALSE(result.errorMessage().has_value());
    EXPECT_TRUE(banners.empty());
    // A timer still pending here would mean that the 30 s limit stayed armed after the call had
    // ended.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    auto gate = std::make_shared<Gate>();
    auto later = runApiCall([gate] { return waitAt(gate); }, nullptr, false);
    EXPECT_FALSE(later.isReady());
    // One second short of the limit, so the value still counts although the call was suspended for
    // a long time.
    clock.advance(29s);
    gate->open(5);
    ASSERT_TRUE(later.isReady());
    EXPECT_EQ(QCoro::waitFor(later).value(), 5);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RunApiCall, FailuresBecomeEnglishTexts)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<int>()> call;
        QString expected;
    };
    // The co_return after a throw is not reached, but it makes the lambda a coroutine, so the
    // error is stored in its task. The runtime_error case has none: it is a plain function that
    // throws before any task exists.
    const Case cases[] = {
        {"app error",
         []() -> QCoro::Task<int> {
             throw Exception(std::string("Wallet not found"));
             co_return 0;
         },
         QStringLiteral("Wallet not found")},
        {"time-out error of the call",
         []() -> QCoro::Task<int> {
             throw TimeoutException();
             co_return 0;
         },
         kTimedOut},
        {"socket error",
         []() -> QCoro::Task<int> {
             throw SocketException("Connection refused");
             co_return 0;
         },
         QStringLiteral("Network connection error. Please check your internet connection.")},
        {"factory that throws before giving a task", []() -> QCoro::Task<int> { throw std::runtime_error("boom"); },
         QStringLiteral("boom")},
        {"not a std::exception",
         []() -> QCoro::Task<int> {
             // An int has no what() to show, so only the general text is left.
             throw 7;
             co_return 0;
         },
         QStringLiteral("An error occurred. Please try again.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = QCoro::waitFor(runApiCall(c.call, nullptr, false));
        EXPECT_FALSE(result.isSuccess());
        EXPECT_FALSE(result.value().has_value());
        EXPECT_EQ(result.errorMessage(), c.expected);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RunApiCall, TimesOutAfter30SecondsAndDropsTheLateOutcome)
{
    auto gate = std::make_shared<Gate>();
    auto alive = std::make_shared<int>(0);
    // Observes the captured counter without keeping it alive. The strong pointer is moved into the
    // lambda, so this expires exactly when the call's captures are destroyed.
    std::weak_ptr<int> watch = alive;
    bool bodyFinished = false;

    // A capturing lambda coroutine: its captures must survive the time-out while it still runs.
    auto task = runApiCall(
        [gate, alive = std::move(alive), &bodyFinished]() -> QCoro::Task<int> {
            // Continues only at gate->open(9), after the caller has its time-out result; the lines
            // below then still use the captures.
            const int v = co_await *gate;
            *alive += v;
            bodyFinished = true;
            co_return v;
        },
        nullptr, false);

    // 29,999 ms is still inside the limit and one more millisecond makes 30,000, so the call times
    // out at exactly 30 s.
    clock.advance(29999ms);
    EXPECT_FALSE(task.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(task.isReady());
    const auto result = QCoro::waitFor(task);
    EXPECT_FALSE(result.isSuccess());
    EXPECT_EQ(result.errorMessage(), kTimedOut);

    EXPECT_FALSE(watch.expired()) << "the call still runs, so its captures must be alive";
    gate->open(9);
    EXPECT_TRUE(bodyFinished);
    EXPECT_TRUE(watch.expired()) << "once the late call ends, nothing keeps its state";
}

TEST_F(RunApiCall, LateFailureIsDroppedToo)
{
    QObject view;
    auto gate = std::make_shared<Gate>();
    auto task = runApiCall([gate] { return waitAt(gate); }, &view, true);
    clock.advance(30s);
    ASSERT_TRUE(task.isReady());
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].message, kTimedOut);

    // The call is still suspended at the gate, so this throws into it after its result was
    // settled. Neither a second banner nor another text may come of it.
    gate->fail(std::make_exception_ptr(Exception(std::string("too late"))));
    EXPECT_EQ(banners.size(), 1u);
    EXPECT_EQ(QCoro::waitFor(task).errorMessage(), kTimedOut);
}

TEST_F(RunApiCall, BannerOnlyForALiveContextWhenAsked)
{
    // A banner needs three things at once: a context was given, it still exists when the call
    // fails, and showError is set.
    struct Case {
        const char *name;
        bool giveContext;
        bool destroyContextDuringCall;
        bool showError;
        bool expectBanner;
    };
    const Case cases[] = {
        {"live context, showError", true, false, true, true},
        {"live context, no showError", true, false, false, false},
        {"no context", false, false, true, false},
        {"context gone before the failure", true, true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        banners.clear();
        auto view = std::make_unique<QObject>();
        // Noted before the view may be destroyed, and only compared later.
        QObject *const viewAddress = view.get();
        auto gate = std::make_shared<Gate>();
        auto task = runApiCall([gate] { return waitAt(gate); }, c.giveContext ? view.get() : nullptr, c.showError);
        // Destroyed while the call is pending, so the runner has to notice at the time of the
        // failure that its context is gone.
        if (c.destroyContextDuringCall)
            view.reset();
        gate->fail(std::make_exception_ptr(Exception(std::string("Order not found"))));
        ASSERT_TRUE(task.isReady());
        // The text reaches the caller in every case, whether or not a banner is shown.
        EXPECT_EQ(QCoro::waitFor(task).errorMessage(), QStringLiteral("Order not found"));
        // An ASSERT, since the lines below read the first element.
        ASSERT_EQ(banners.size(), c.expectBanner ? 1u : 0u);
        if (c.expectBanner) {
            EXPECT_EQ(banners[0].context, viewAddress);
            EXPECT_EQ(banners[0].message, QStringLiteral("Order not found"));
        }
    }

    // Without a hook nothing is shown and nothing breaks.
    setErrorBannerHook({});
    // Context and showError would both allow a banner here, so the cleared hook is the only thing
    // that holds it back.
    QObject view;
    auto result = QCoro::waitFor(runApiCall(
        []() -> QCoro::Task<int> {
            throw Exception(std::string("x"));
            co_return 0;
        },
        &view, true));
    EXPECT_EQ(result.errorMessage(), QStringLiteral("x"));
}

TEST_F(RunApiCall, VoidCallsReportSuccessOrFailure)
{
    // A void call has no value to hand over, so only the success flag and the text are checked.
    auto ok = QCoro::waitFor(runApiCall([]() -> QCoro::Task<void> { co_return; }, nullptr, false));
    EXPECT_TRUE(ok.isSuccess());
    auto failed = QCoro::waitFor(runApiCall(
        []() -> QCoro::Task<void> {
            throw Exception(std::string("Failed to load devices"));
            co_return;
        },
        nullptr, false));
    EXPECT_FALSE(failed.isSuccess());
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("Failed to load devices"));
}

TEST_F(RunApiCall, WithLoadingSetsTheFlagOnceEachWay)
{
    std::vector<bool> flags;
    // Records each change in order, so a flag set twice or never cleared shows up as a different
    // list.
    const auto setLoading = [&](bool on) { flags.push_back(on); };

    auto ok = QCoro::waitFor(runApiCallWithLoading([]() -> QCoro::Task<int> { co_return 1; }, nullptr, setLoading));
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));

    flags.clear();
    auto failed = QCoro::waitFor(runApiCallWithLoading(
        []() -> QCoro::Task<int> {
            throw Exception(std::string("nope"));
            co_return 0;
        },
        nullptr, setLoading, false));
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("nope"));
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));

    flags.clear();
    auto gate = std::make_shared<Gate>();
    auto timedOut = runApiCallWithLoading([gate] { return waitAt(gate); }, nullptr, setLoading, false);
    // The flag is already up when the call first suspends, before any time has passed.
    EXPECT_EQ(flags, std::vector<bool>{true});
    clock.advance(30s);
    ASSERT_TRUE(timedOut.isReady());
    EXPECT_EQ(QCoro::waitFor(timedOut).errorMessage(), kTimedOut);
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    // The flag went down at the time-out. Another false here could switch off the indicator of a
    // newer call.
    gate->open(1);
    EXPECT_EQ(flags, (std::vector<bool>{true, false})) << "the late outcome must not touch the flag";
}

TEST_F(RunApiCall, WithLoadingShowsTheBannerByDefault)
{
    QObject view;
    // The last argument is left out, unlike in the failing calls of the test above, so this relies
    // on showError being on by default.
    auto result = QCoro::waitFor(runApiCallWithLoading(
        []() -> QCoro::Task<int> {
            throw Exception(std::string("Ticket closed"));
            co_return 0;
        },
        &view, [](bool) {}));
    EXPECT_FALSE(result.isSuccess());
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].message, QStringLiteral("Ticket closed"));
}

} // namespace
} // namespace tv
