// The repeat rule of the request core: when a failed attempt goes again, at once or after the
// step, and when the pool it used is dropped.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "backend/repeat_policy.h"

using namespace tv;
using namespace std::chrono_literals;

namespace {

const char *actionName(RepeatAction action)
{
    switch (action) {
    case RepeatAction::FastResend:
        return "fast resend";
    case RepeatAction::RepeatAfterStep:
        return "after step";
    case RepeatAction::GiveUp:
        return "give up";
    }
    return "?";
}

// A read's first attempt with plenty of time left and three repeats, as most calls start.
FailedAttempt firstRead(AttemptFailure failure)
{
    FailedAttempt a;
    a.failure = failure;
    a.mayHaveReachedServer = true;
    a.remaining = 25s;
    a.fastResendMinimum = 2s;
    a.maxRetries = 3;
    return a;
}

FailedAttempt clientError(bool reached, bool connectTimeout = false)
{
    FailedAttempt a = firstRead(AttemptFailure::Client);
    a.mayHaveReachedServer = reached;
    a.connectTimeout = connectTimeout;
    return a;
}

template <typename Change>
FailedAttempt with(FailedAttempt a, Change change)
{
    change(a);
    return a;
}

const auto asWrite = [](FailedAttempt &a) { a.writes = true; };
const auto retryOff = [](FailedAttempt &a) { a.retry = false; };
const auto alreadyFast = [](FailedAttempt &a) { a.fastRetried = true; };
const auto attempt = [](int n) { return [n](FailedAttempt &a) { a.attempt = n; }; };

TEST(RepeatPolicy, DecisionTable)
{
    struct Case {
        const char *name;
        FailedAttempt in;
        RepeatAction action;
        int steps;
        bool retirePool;
    };
    constexpr auto Fast = RepeatAction::FastResend;
    constexpr auto Step = RepeatAction::RepeatAfterStep;
    constexpr auto Stop = RepeatAction::GiveUp;
    const std::vector<Case> cases = {
        // Time-outs: a read goes again after the step; a write may have been carried out.
        {"read timed out", firstRead(AttemptFailure::Timeout), Step, 1, false},
        {"read timed out, third attempt", with(firstRead(AttemptFailure::Timeout), attempt(2)), Step, 3, false},
        {"read timed out, last attempt", with(firstRead(AttemptFailure::Timeout), attempt(3)), Stop, 0, false},
        {"read timed out, retry off", with(firstRead(AttemptFailure::Timeout), retryOff), Stop, 0, false},
        {"write timed out", with(firstRead(AttemptFailure::Timeout), asWrite), Stop, 0, false},
        {"write timed out, even one marked unsent",
         with(with(firstRead(AttemptFailure::Timeout), asWrite), [](FailedAttempt &a) { a.mayHaveReachedServer = false; }), Stop,
         0, false},

        // Client errors: the first attempt is resent at once on a fresh pool.
        {"read, reached server", clientError(true), Fast, 0, true},
        {"read, never left", clientError(false), Fast, 0, true},
        {"write, never left", with(clientError(false), asWrite), Fast, 0, true},
        {"write, may have arrived", with(clientError(true), asWrite), Stop, 0, false},
        {"write, may have arrived, later attempt", with(with(clientError(true), asWrite), attempt(1)), Stop, 0, false},

        // The fast resend happens once, on attempt 0, with enough of its time left.
        {"fast resend already made", with(clientError(true), alreadyFast), Step, 1, false},
        {"second attempt", with(clientError(true), attempt(1)), Step, 2, false},
        {"too little time left", with(clientError(true), [](FailedAttempt &a) { a.remaining = 1999ms; }), Step, 1, false},
        {"just enough time left", with(clientError(true), [](FailedAttempt &a) { a.remaining = 2s; }), Fast, 0, true},
        {"no repeats left, fast resend still", with(clientError(true), [](FailedAttempt &a) { a.maxRetries = 0; }), Fast, 0,
         true},
        {"no repeats left after the fast resend",
         with(with(clientError(true), alreadyFast), [](FailedAttempt &a) { a.maxRetries = 0; }), Stop, 0, false},
        {"last attempt", with(clientError(true), attempt(3)), Stop, 0, false},
        {"retry off", with(clientError(false), retryOff), Stop, 0, false},
        {"write never left, retry off", with(with(clientError(false), asWrite), retryOff), Stop, 0, false},
        {"write never left, second attempt", with(with(clientError(false), asWrite), attempt(1)), Step, 2, false},

        // A connect time-out is never resent at once, and always drops the pool.
        {"read, connect time-out", clientError(false, true), Step, 1, true},
        {"write, connect time-out never left", with(clientError(false, true), asWrite), Step, 1, true},
        {"write, connect time-out may have arrived", with(clientError(true, true), asWrite), Stop, 0, true},
        {"connect time-out, last attempt", with(clientError(false, true), attempt(3)), Stop, 0, true},
        {"connect time-out, retry off", with(clientError(false, true), retryOff), Stop, 0, true},

        // A request stopped on this machine (its caller, the application ending) goes nowhere again.
        {"read aborted", with(clientError(false), [](FailedAttempt &a) { a.aborted = true; }), Stop, 0, false},
        {"write aborted before it left", with(with(clientError(false), asWrite), [](FailedAttempt &a) { a.aborted = true; }),
         Stop, 0, false},

        // A bad reply and anything else are final, for reads and writes alike.
        {"format", firstRead(AttemptFailure::Format), Stop, 0, false},
        {"other", firstRead(AttemptFailure::Other), Stop, 0, false},
        {"other, write never left",
         with(with(firstRead(AttemptFailure::Other), asWrite), [](FailedAttempt &a) { a.mayHaveReachedServer = false; }), Stop, 0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RepeatDecision d = decideRepeat(c.in);
        EXPECT_STREQ(actionName(d.action), actionName(c.action));
        EXPECT_EQ(d.stepsToWait, c.steps);
        EXPECT_EQ(d.retirePool, c.retirePool);
    }
}

TEST(RepeatPolicy, DefaultMaxRetries)
{
    struct Case {
        const char *name;
        std::optional<int> requested;
        bool cacheable;
        bool joinedEmpty;
        bool abandonedHere;
        int expected;
    };
    const std::vector<Case> cases = {
        {"plain call", std::nullopt, false, false, false, 3},
        {"plain call ignores the cache's state", std::nullopt, false, true, true, 3},
        {"cacheable", std::nullopt, true, false, false, 1},
        {"cacheable, joined a request without reply", std::nullopt, true, true, false, 0},
        {"cacheable, abandoned on this base URL", std::nullopt, true, false, true, 0},
        {"named by the caller", 5, false, false, false, 5},
        {"named zero by the caller", 0, false, false, false, 0},
        {"named by the caller wins over the cache", 2, true, true, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultMaxRetries(c.requested, c.cacheable, c.joinedEmpty, c.abandonedHere), c.expected);
    }
}

} // namespace
