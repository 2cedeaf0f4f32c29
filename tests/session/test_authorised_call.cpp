// The account calls' one envelope, over a stand-in endpoint: what each of its rules makes of a
// reply, a missing token, a reply of an ended account scope and a throw.
#include "test_api_service_fixture.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "session/authorised_call.h"

using namespace tv;
using namespace tv::test;

namespace {

// Runs authorisedCall() against a fake endpoint and checks both the answer and which of its
// callbacks ran. Each row of the first test sets the rules, the token, what the endpoint does and
// whether the using step throws; the send and use lambdas note their run in flags that belong to
// one pass of the loop. The second test varies the before rule alone and notes the token the
// client holds at the moment of sending. Both tests share one service between their rows, so each
// pass sets the token state again before it makes its call.
enum class Endpoint { answers, scopeEnds, throws };

// Being a coroutine, it keeps a throw in the returned task, and the exception comes out where the
// task is awaited, not where endpoint() is called. That is the path a failed request takes through
// the envelope.
QCoro::Task<ApiResponse<int>> endpoint(Endpoint how)
{
    if (how == Endpoint::throws)
        throw std::runtime_error("no route");
    if (how == Endpoint::scopeEnds)
        co_return ApiResponse<int>::scopeEndedReply();
    co_return callAnswer<int>(0, QStringLiteral("fine"), 7);
}

// Code 409 and the text "own" come from nowhere else in the table, so a row that expects them
// proves the answer was made here and not by the endpoint.
std::optional<ApiResponse<int>> ownAnswer(ApiService &) { return callAnswer<int>(409, QStringLiteral("own")); }

// The text tells whether the service pointer was set when the throw was answered. The table covers
// the set pointer: "no route" thrown by the endpoint becomes "alive: no route" with code 503.
ApiResponse<int> answerToThrow(ApiService *alive, const std::exception &error)
{
    return callAnswer<int>(503, QString::fromLatin1(alive ? "alive: " : "gone: ") + QString::fromUtf8(error.what()));
}

using Rules = CallRules<int>;
using After = CallSteps::After;
using Thrown = CallSteps::Thrown;

} // namespace

using AuthorisedCall = ApiServiceTest;

TEST_F(AuthorisedCall, EachOutcomeAnswersAsTheCallsRulesSay)
{
    // One row: the rules and conditions going in, then the expected answer and the two flags. With
    // no code expected, the message, data and scopeEnded of the row are not looked at.
    struct Case {
        const char *what;
        Rules rules;
        bool signedIn;
        Endpoint endpoint;
        // Makes the using step throw instead of the endpoint, so a row can tell a failure after
        // the reply from a failure of the sending.
        bool useThrows;
        // The answer, or none when the throw reaches the caller.
        std::optional<std::int64_t> code;
        const char *message;
        std::optional<int> data;
        // Stays true even where the envelope replaces the reply with its own "Session changed"
        // text, so a caller can still tell an ended scope from a plain 401.
        bool scopeEnded;
        bool sent;
        bool used;
    };
    // The prefix "used: " marks a reply that went through the using step. The first row gets 0,
    // "fine" and 7 from the endpoint and ends as "used: fine" with 7. The three rows with
    // scopeEnds differ in the after rule alone: by default the reply is dropped for the envelope's
    // own text, with the two looser rules it is passed on.
    const Case cases[] = {
        {"a reply that passed is used", {}, true, Endpoint::answers, false, 0, "used: fine", 7, false, true, true},
        {"a reply of an ended scope is dropped unused",
         {},
         true,
         Endpoint::scopeEnds,
         false,
         401,
         "Session changed during the request",
         std::nullopt,
         true,
         true,
         false},
        {"with only the service checked, an ended scope's reply is used",
         {.after = After::serviceGone},
         true,
         Endpoint::scopeEnds,
         false,
         401,
         "used: Authentication required",
         std::nullopt,
         true,
         true,
         true},
        {"with nothing checked, an ended scope's reply is used",
         {.after = After::nothing},
         true,
         Endpoint::scopeEnds,
         false,
         401,
         "used: Authentication required",
         std::nullopt,
         true,
         true,
         true},
        {"without a token, the call's refusal and nothing sent",
         {.withoutToken = notAuthenticated<int>},
         false,
         Endpoint::answers,
         false,
         401,
         "Not authenticated",
         std::nullopt,
         false,
         false,
         false},
        {"without a token and no refusal, it goes out",
         {},
         false,
         Endpoint::answers,
         false,
         0,
         "used: fine",
         7,
         false,
         true,
         true},
        {"the token is asked before the call's own answer",
         {.withoutToken = notAuthenticated<int>, .answerFirst = ownAnswer},
         false,
         Endpoint::answers,
         false,
         401,
         "Not authenticated",
         std::nullopt,
         false,
         false,
         false},
        {"the call's own answer instead of sending",
         {.withoutToken = notAuthenticated<int>, .answerFirst = ownAnswer},
         true,
         Endpoint::answers,
         false,
         409,
         "own",
         std::nullopt,
         false,
         false,
         false},
        {"a throw is answered with the failure text",
         {},
         true,
         Endpoint::throws,
         false,
         500,
         "Failed to test: no route",
         std::nullopt,
         false,
         true,
         false},
        {"a throw from sending on is answered",
         {.thrown = Thrown::answeredFromSend},
         true,
         Endpoint::throws,
         false,
         500,
         "Failed to test: no route",
         std::nullopt,
         false,
         true,
         false},
        {"a throw while using the reply is answered",
         {},
         true,
         Endpoint::answers,
         true,
         500,
         "Failed to test: use failed",
         std::nullopt,
         false,
         true,
         true},
        {"the call's own answer to a throw",
         {.onThrow = answerToThrow},
         true,
         Endpoint::throws,
         false,
         503,
         "alive: no route",
         std::nullopt,
         false,
         true,
         false},
        {"a throw of the endpoint reaches the caller",
         {.thrown = Thrown::reachCaller},
         true,
         Endpoint::throws,
         false,
         std::nullopt,
         "",
         std::nullopt,
         false,
         true,
         false},
        {"a throw while using the reply reaches the caller",
         {.thrown = Thrown::reachCaller},
         true,
         Endpoint::answers,
         true,
         std::nullopt,
         "",
         std::nullopt,
         false,
         true,
         true},
    };
    initStorage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The service outlives the rows, so the token is set or taken away in each pass; otherwise
        // a signed-out row would go out with the token of the row before.
        ApiServiceProbe::setToken(*service, c.signedIn ? std::optional<QString>(kToken) : std::nullopt);
        bool sent = false;
        bool used = false;
        const Endpoint how = c.endpoint;
        const bool useThrows = c.useThrows;
        auto call = authorisedCall<int>(
            *service, QStringLiteral("Failed to test: "), c.rules,
            [&sent, how](ApiService &) {
                // Set before the endpoint is called, so a request that throws still counts as
                // sent.
                sent = true;
                return endpoint(how);
            },
            [&used, useThrows](ApiService &, ApiResponse<int> reply) {
                // Set before the throw below, which is why the rows with a failing use expect used
                // to be true.
                used = true;
                if (useThrows)
                    throw std::runtime_error("use failed");
                reply.message = QStringLiteral("used: ") + reply.message;
                return reply;
            });
        // Rows without a code expect the exception itself to come out of awaiting the call; the
        // others must get an answer even when something threw inside.
        if (!c.code) {
            EXPECT_THROW(awaitTask(std::move(call)), std::runtime_error);
        } else {
            const ApiResponse<int> answer = awaitTask(std::move(call));
            EXPECT_EQ(answer.code, *c.code);
            EXPECT_EQ(answer.message.toStdString(), c.message);
            EXPECT_EQ(answer.data, c.data);
            EXPECT_EQ(answer.scopeEnded, c.scopeEnded);
        }
        // Checked after both branches, once the call has finished, so the flags are final for rows
        // that throw as well.
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(used, c.used);
    }
}

// The session is got ready before sending: the token a call goes out with.
TEST_F(AuthorisedCall, TheCallGoesOutWithTheTokenItsRuleGetsReady)
{
    using Before = CallSteps::Before;
    struct Case {
        Before before;
        std::optional<QString> sentWith;
    };
    const Case cases[] = {
        {Before::reloadSession, QStringLiteral("tok-stored")}, // the session's, read from storage
        {Before::passToken, std::nullopt},                     // the session's as it stands: none yet
        {Before::sendAsIs, QStringLiteral("tok-other")},       // whatever the client held
    };
    initStorage();
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        // Three sources are given three different states: the session has no token, storage has
        // tok-stored and the client has tok-other. The token seen at sending then tells which
        // source the rule used.
        ApiServiceProbe::setToken(*service, std::nullopt);
        awaitTask(secrets->writeToken(QStringLiteral("tok-stored")));
        client().setToken(QStringLiteral("tok-other"));
        std::optional<QString> sentWith;
        auto call =
            authorisedCall<int>(*service, QStringLiteral("Failed to test: "), {.before = c.before}, [&sentWith](ApiService &s) {
                // Read inside the send callback, after the before step has run, since the client's
                // token may be changed by that step.
                sentWith = s.client().token();
                return endpoint(Endpoint::answers);
            });
        EXPECT_EQ(awaitTask(std::move(call)).code, 0);
        EXPECT_EQ(sentWith, c.sentWith);
    }
}
