#pragma once
// A fresh ApiClient on virtual time, pointed at a local HTTPS server's "/v1".
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "backend/shared_http_client.h"
#include "core/clock.h"
#include "storage/preferences_store.h"
#include "testkit/process_state.h"
#include "testkit/test_async.h"
#include "testkit/test_https_server.h"

namespace tv::test {

// A task started now and left running; records when (in virtual time) it ended.
template <typename T>
class Running {
public:
    explicit Running(QCoro::Task<T> &&task) : m_state(std::make_shared<State>()) { drive(std::move(task), m_state); }
    bool done() const { return m_state->done; }
    std::chrono::nanoseconds endedAt() const { return m_state->endedAt; }
    T result() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return *m_state->value;
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::chrono::nanoseconds endedAt{0};
    };
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->endedAt = Clock::instance().monotonic();
        state->done = true;
    }
    std::shared_ptr<State> m_state;
};

inline QCoro::Task<bool> ended(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

class ApiClientFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { trustSharedTestCa(); }

    void SetUp() override
    {
        // Tests of the connect time-out set it back.
        useVirtualTimeWithRealConnections(clock);
        freshClient();
    }

    // A new process-wide client on the server; elapsed() counts from here.
    void freshClient()
    {
        ApiClient::resetInstance();
        client = &ApiClient::instance();
        client->networkManager().setPreferences(PreferencesStore::openInMemory());
        client->networkManager().setBaseUrlForTesting(base());
        start = clock.monotonic();
    }

    void TearDown() override
    {
        resetProcessState();
        endVirtualTime();
    }

    QString base() const { return server.origin() + QStringLiteral("/v1"); }
    std::chrono::nanoseconds elapsed(std::chrono::nanoseconds at) const { return at - start; }

    // Runs a task to its end: real time for the exchanges, and virtual time moved on in `step`s
    // while nothing but timers is pending (waits between attempts). A request that hangs is the
    // test's to time out.
    template <typename T>
    void drive(const Running<T> &run, std::chrono::milliseconds step = std::chrono::seconds(2), int maxSteps = 400)
    {
        EXPECT_TRUE(runOnVirtualTime(
            clock, [&] { return run.done(); }, step, maxSteps))
            << "the task did not end";
    }

    // Lets `attempts` attempts that hang on `target` run out, each `perAttempt` after the server
    // had it (`before`: the server's request count before the first), then runs `run` to its end.
    template <typename T>
    void timeOutHangingAttempts(const Running<T> &run, TestHttpsServer &target, int before, int attempts,
                                std::chrono::milliseconds perAttempt)
    {
        for (int i = 0; i < attempts; ++i) {
            ASSERT_TRUE(runOnVirtualTime(clock, [&] { return target.requestCount() >= before + i + 1; }))
                << "attempt " << i + 1 << " never came";
            clock.advance(perAttempt);
        }
        drive(run);
    }

    VirtualClock clock;
    TestHttpsServer server;
    ApiClient *client = nullptr;
    std::chrono::nanoseconds start{0};
};

} // namespace tv::test
