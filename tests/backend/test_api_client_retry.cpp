// The repeat schedule of the request core on virtual time: attempts and their limits, the fast
// re-send on a fresh pool, and writes that must not be sent twice.
#include "test_api_client_fixture.h"
#include "testkit/refusing_port.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

// Double braces make an object with one member. The replies built from it hang, are dropped or
// break off, so none arrives whole and a result code of 0 would mean that a broken exchange had
// been taken for a success.
const Json kOk = {{"code", 0}};

class ApiClientRetryTest : public ApiClientFixture {};

// Walks each schedule by hand and adds up its cost. The wait after attempt n is 2n seconds and
// none follows the last, so the default call takes 4 x 30 s plus 2 + 4 + 6 s, 132 s in all, the
// cacheable one 2 x 8 + 2 = 18 s and the one with retry off 30 s.
TEST_F(ApiClientRetryTest, AttemptsAndTheirTimeLimits)
{
    struct Case {
        const char *name;
        QString path;
        bool cacheable;
        bool retry;
        int attempts;
        Millis perAttempt;
    };
    const std::vector<Case> cases = {
        {"default call", "/slow", false, true, 4, 30s},
        {"cacheable call", "/public/server", true, true, 2, 8s},
        {"retry off (registration)", "/slow", false, false, 1, 30s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshClient();
        server.route("GET", "/v1" + c.path, reply(200, kOk).hanging());
        const int before = server.requestCount();
        RequestOptions options;
        options.cacheable = c.cacheable;
        options.retry = c.retry;
        Running<JsonResponse> run(client->requestJson(c.path, QStringLiteral("GET"), options));
        Millis total{0};
        for (int i = 0; i < c.attempts; ++i) {
            // The exchange runs in real time but its limit on the virtual clock, so the clock must
            // stand still until the request has arrived. Stopping 1 ms short of the limit and then
            // adding it shows that the last attempt ends neither early nor late.
            ASSERT_TRUE(server.waitForRequests(before + i + 1));
            clock.advance(c.perAttempt - 1ms);
            EXPECT_FALSE(run.done());
            clock.advance(1ms);
            total += c.perAttempt;
            if (i + 1 < c.attempts) {
                clock.advance(2s * (i + 1));
                total += 2s * (i + 1);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return run.done(); }));
        // The condition never holds, so this waits its full limit and gives a surplus request real
        // time to reach the server before the count.
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(server.requestCount() - before, c.attempts);
        EXPECT_EQ(run.result().code, 408);
        EXPECT_EQ(run.result().message, QStringLiteral("Request timeout"));
        EXPECT_EQ(elapsed(run.endedAt()), total);
        EXPECT_EQ(client->lastFailure(),
                  (DiscoveryFailure{DiscoveryFailureReason::serverUnreachable,
                                    c.attempts == 1 ? QStringLiteral("Request timeout after 1 attempt")
                                                    : QStringLiteral("Request timeout after %1 attempts").arg(c.attempts)}));
    }
}

// One repeat is allowed, yet three requests are due, because the fast re-send belongs to the
// attempt it continues. The clock runs 10 s up to the break, 20 s on the re-send, 2 s of waiting
// and 30 s for the second attempt: 62 s.
TEST_F(ApiClientRetryTest, FastResendUsesAFreshConnectionWithTheTimeLeft)
{
    int seen = 0;
    server.route("GET", "/v1/flaky", [&](const TestRequest &) {
        return ++seen == 1 ? reply(200, kOk).held().closedMidReply() : reply(200, kOk).hanging();
    });
    RequestOptions options;
    options.maxRetries = 1;
    Running<JsonResponse> run(client->requestJson(QStringLiteral("/flaky"), QStringLiteral("GET"), options));
    ASSERT_TRUE(server.waitForHeld(1));
    // Must be read before the pool is retired, and `newer` after it. A re-send that retired
    // whichever client is current, and not the one its request failed on, would replace `newer`
    // and fail the comparison below.
    const auto used = sharedHttpClient();
    // Someone else retires the pool meanwhile: the re-send must leave their new one alone.
    retireSharedHttpClient();
    const auto newer = sharedHttpClient();
    clock.advance(10s);
    server.releaseOne(); // closes mid-reply after 10 s of the attempt's 30 s

    ASSERT_TRUE(server.waitForRequests(2));
    const auto &requests = server.requests();
    EXPECT_NE(requests[0].connectionId, requests[1].connectionId);
    EXPECT_TRUE(used->isRetiring());
    EXPECT_EQ(sharedHttpClient(), newer);
    clock.advance(20s - 1ms);
    EXPECT_EQ(server.requestCount(), 2);
    clock.advance(1ms); // the re-sent attempt had only the 20 s left
    clock.advance(2s);  // then the schedule goes on with a full attempt
    ASSERT_TRUE(server.waitForRequests(3));
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
    EXPECT_EQ(run.result().code, 408);
    EXPECT_EQ(elapsed(run.endedAt()), 62s);
    EXPECT_EQ(server.requestCount(), 3);
}

// The exit's abort fails a read with plenty of its time left: it is neither resent at once on a
// fresh pool nor repeated later.
TEST_F(ApiClientRetryTest, AnAbortedRequestIsNeverSentAgain)
{
    server.route("GET", "/v1/held", reply(200, kOk).hanging());
    Running<JsonResponse> run(client->requestJson(QStringLiteral("/held"), QStringLiteral("GET"), RequestOptions{}));
    ASSERT_TRUE(server.waitForRequests(1));
    abortAllHttpRequests();
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
    clock.advance(120s);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_NE(run.result().code, 0);
}

TEST_F(ApiClientRetryTest, ConnectTimeoutIsNeverResentAtOnce)
{
    HttpClientSettings settings; // the shared client's own 10 s connect time-out
    SharedHttpClient::setDefaultSettings(settings);
    retireSharedHttpClient();
    TestHttpsServer silent(TestHttpsServer::Mode::Silent);
    client->networkManager().setBaseUrlForTesting(silent.origin() + QStringLiteral("/v1"));
    RequestOptions options;
    options.maxRetries = 1;
    Running<JsonResponse> run(client->requestJson(QStringLiteral("/x"), QStringLiteral("GET"), options));

    // The attempt's own limit, and the connect time-out once the socket started connecting.
    ASSERT_TRUE(silent.waitForConnections(1));
    // Both timers must be running before the clock moves. If the 10 s passed before the connect
    // timer was set, that timer would count from a later moment and the total of 22 s would not
    // come out.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 2; }));
    clock.advance(10s);
    // No attempt in flight, only the wait before the next one (a re-send would have started one).
    ASSERT_TRUE(waitUntil([&] { return liveHttpRequests() == 0 && clock.pendingTimers() == 1; }));
    EXPECT_FALSE(run.done());
    clock.advance(2s);
    ASSERT_TRUE(silent.waitForConnections(2));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 2; }));
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
    EXPECT_EQ(elapsed(run.endedAt()), 22s); // 10 s, the 2 s wait, 10 s: no immediate re-send
    // The 10 s connect limit strikes before the attempt's own, so the result is a network error
    // with -1 and not the 408 of a request time-out. The failure record still words it as a
    // time-out, with the number of attempts.
    EXPECT_EQ(run.result().code, -1);
    EXPECT_TRUE(run.result().message.startsWith(QStringLiteral("Network error: HTTP connection timed out")));
    EXPECT_EQ(client->lastFailure(),
              (DiscoveryFailure{DiscoveryFailureReason::serverUnreachable, QStringLiteral("Request timeout after 2 attempts")}));
}

// A write that the server may have acted on is sent once, whether it timed out, was dropped or
// broke off during the reply. The GET is the contrast: first request, immediate re-send and three
// scheduled repeats make 5.
TEST_F(ApiClientRetryTest, WritesAreNotRepeatedOnceTheyMayHaveArrived)
{
    struct Case {
        const char *name;
        const char *method;
        TestReply answer;
        int requests;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"POST timed out", "POST", reply(200, kOk).hanging(), 1, 408},
        {"POST closed mid-reply", "POST", reply(200, kOk).closedMidReply(), 1, -1},
        {"PUT dropped", "PUT", reply(200, kOk).dropped(), 1, -1},
        {"DELETE closed mid-reply", "DELETE", reply(200, kOk).closedMidReply(), 1, -1},
        {"GET closed mid-reply: fast re-send and three repeats", "GET", reply(200, kOk).closedMidReply(), 5, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.route(c.method, "/v1/order", c.answer);
        const int before = server.requestCount();
        RequestOptions options;
        options.body = Json{{"amount", 5}};
        Running<JsonResponse> run(client->requestJson(QStringLiteral("/order"), QString::fromLatin1(c.method), options));
        if (c.answer.hang)
            timeOutHangingAttempts(run, server, before, 1, 30s);
        else
            drive(run);
        // Needed although the helpers check too: ASSERT_TRUE in timeOutHangingAttempts() leaves
        // only that helper, and drive() merely records a failure. Without this stop, result()
        // could read a value that was never set.
        ASSERT_TRUE(run.done());
        clock.advance(60s);
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(server.requestCount() - before, c.requests);
        EXPECT_EQ(run.result().code, c.code);
    }
}

// A refused connection cannot have delivered the write, so a repeat does not double it. Refusals
// take no virtual time, which leaves only the waits in the total: 2 + 4 + 6 = 12 s over 4
// attempts.
TEST_F(ApiClientRetryTest, AWriteThatNeverLeftIsRepeatedOnTheSchedule)
{
    RefusingPort refusing;
    client->networkManager().setBaseUrlForTesting(QStringLiteral("https://127.0.0.1:%1/v1").arg(refusing.port()));
    RequestOptions options;
    options.body = Json{{"amount", 5}};
    // Kept from before the call, because the fast re-send retires this client. The loop below
    // therefore asks for the shared client anew whenever it checks what is in flight.
    const auto used = sharedHttpClient();
    Running<JsonResponse> run(client->requestJson(QStringLiteral("/order"), QStringLiteral("POST"), options));
    for (const auto wait : {2s, 4s, 6s}) {
        // Refused (and re-sent at once the first time): nothing in flight, only the wait's timer.
        ASSERT_TRUE(waitUntil([&] { return sharedHttpClient()->inFlight() == 0 && clock.pendingTimers() == 1; }));
        EXPECT_FALSE(run.done());
        clock.advance(wait);
    }
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
    EXPECT_EQ(elapsed(run.endedAt()), 12s);
    EXPECT_TRUE(used->isRetiring()); // by the fast re-send
    EXPECT_EQ(run.result().code, -1);
    EXPECT_TRUE(run.result().message.startsWith(QStringLiteral("Network error: Connection refused")));
    EXPECT_EQ(client->lastFailure(),
              (DiscoveryFailure{DiscoveryFailureReason::serverUnreachable, QStringLiteral("Request timeout after 4 attempts")}));
}

// HostNotFound and Other are recorded as noNetwork and keep the error's own text. Refusal, connect
// time-out and early close become serverUnreachable, and their text is replaced by one built from
// the attempt count, here 3.
TEST(FailureRecord, ByKindOfClientFailure)
{
    struct Case {
        HttpFailureKind kind;
        const char *message;
        DiscoveryFailure expected;
    };
    const QString after3 = QStringLiteral("Request timeout after 3 attempts");
    const std::vector<Case> cases = {
        {HttpFailureKind::HostNotFound,
         "Host not found: api.example",
         {DiscoveryFailureReason::noNetwork, "Host not found: api.example"}},
        {HttpFailureKind::ConnectionRefused, "Connection refused (x:443)", {DiscoveryFailureReason::serverUnreachable, after3}},
        {HttpFailureKind::ConnectTimeout,
         "HTTP connection timed out after 10000 ms (x:443)",
         {DiscoveryFailureReason::serverUnreachable, after3}},
        {HttpFailureKind::ConnectionClosed,
         "Connection closed before the full response was received (x:443)",
         {DiscoveryFailureReason::serverUnreachable, after3}},
        {HttpFailureKind::Other,
         "Network unreachable (x:443)",
         {DiscoveryFailureReason::noNetwork, "Network unreachable (x:443)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const HttpClientException error(c.kind, std::string(c.message), false);
        EXPECT_EQ(failureRecordFor(error, 3), c.expected);
        EXPECT_EQ(isHttpConnectTimeout(error), c.kind == HttpFailureKind::ConnectTimeout);
    }
}

} // namespace
