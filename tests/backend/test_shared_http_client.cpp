/*
 * Exercises the shared HTTP client against local test servers: pooling and retirement, redirects,
 * time-outs, aborts, failure kinds, body streaming and certificate trust. A test scripts routes on
 * a TestHttpsServer, sends through sharedHttpClient() or a private client from
 * createSharedHttpClient(), and blocks on the returned coroutine with awaitTask. Expected failures
 * become values through failureOf, so their kind can be compared. The current client, the clock
 * and the extra authorities are process-wide, so the fixture or the test that changes them puts
 * them back. Held replies and a virtual clock let tests fix the order of events.
 */
#include <optional>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "backend/shared_http_client.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/startup_trace.h"
#include "foundation/app_ending.h"
#include "testkit/test_https_server.h"
#include "testkit/refusing_port.h"
#include "testkit/warning_catcher.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

const Json kOk = {{"code", 0}};

// Returns once the response head has arrived; the body may still be coming and is read separately
// with readAllNow. A failed send throws out of awaitTask, so a test that expects a failure wraps
// the call in failureOf.
HttpResponse sendNow(const std::shared_ptr<SharedHttpClient> &client, HttpRequest request)
{
    return awaitTask(client->send(std::move(request)));
}

QByteArray readAllNow(HttpResponse &response) { return awaitTask(response.readAll()); }

// Gives the HttpClientException as a copy that outlives the catch block, or nullopt when the
// action ran through. Exceptions of other types are not caught and fail the test.
template <typename F>
std::optional<HttpClientException> failureOf(F &&action)
{
    try {
        action();
    } catch (const HttpClientException &e) {
        return e;
    }
    return std::nullopt;
}

// A POST to "/hang" (a route that never answers), aborted `times` times once the server has it.
struct AbortedPost {
    // A client of its own, so inFlight() counts this post alone.
    std::shared_ptr<SharedHttpClient> client = createSharedHttpClient();
    HttpRequest request;
    // Stays empty if the task ended without an HttpClientException, and also if the wait for the
    // server gave up first.
    std::optional<HttpClientException> failure;
};

// The server needs its "/hang" route before this is called, and no earlier request to it, because
// the wait below is satisfied by any recorded one. A failed ASSERT leaves just this function, so
// callers check post.failure before they use it.
void abortWhileWaiting(TestHttpsServer &server, AbortedPost &post, int times = 1)
{
    post.request = HttpRequest::post(server.url("/hang"), "{}");
    // Set before the send, and kept in the post so that a test can abort again after the failure.
    post.request.abortHandle = std::make_shared<HttpAbortHandle>();
    auto task = post.client->send(post.request);
    // Aborting before the request has arrived would test a different case: here the failure must
    // report that the server may have seen the request.
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo("/hang").empty(); }));
    for (int i = 0; i < times; ++i)
        post.request.abortHandle->abort();
    post.failure = failureOf([&] { awaitTask(std::move(task)); });
}

class SharedHttpClientTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so a test that replaces the extra authorities has to call it
    // again before it ends.
    static void SetUpTestSuite() { trustSharedTestCa(); }
    void TearDown() override
    {
        // The next sharedHttpClient() then makes a new client, so no test inherits the pool or
        // open connections of the one before.
        retireSharedHttpClient();
        Clock::setInstance(nullptr);
    }
};

// Once the application is ending, nothing more is sent, through the current client or one still
// held, and one log line says so; the exit then fails what waits and deletes every access
// manager, a retired client's included, so no network thread outlives it.
TEST_F(SharedHttpClientTest, OnceTheApplicationIsEndingNothingIsSentAndEveryManagerGoes)
{
    TestHttpsServer server;
    server.route("GET", "/ping", reply(200, kOk));
    server.route("GET", "/held", reply(200, kOk).held());
    auto retired = sharedHttpClient();
    const QPointer<QNetworkAccessManager> retiredManager = retired->accessManager();
    auto held = retired->send(HttpRequest::get(server.url("/held")));
    // The request must be in flight before the retire. An idle client closes at once, and there
    // would be no retired manager left for the exit to delete.
    ASSERT_TRUE(server.waitForHeld(1));
    retireSharedHttpClient();
    auto current = sharedHttpClient();
    EXPECT_EQ(sendNow(current, HttpRequest::get(server.url("/ping"))).statusCode(), 200);
    const QPointer<QNetworkAccessManager> currentManager = current->accessManager();

    // Capturing starts before the ending does, so the line is counted whichever of the refused
    // sends writes it.
    LogCapture log;
    AppEnding::begin();
    // Three ways to get at a client: the current one, the retired one still held, and whatever the
    // slot hands out after the ending began.
    for (const auto &client : {current, retired, sharedHttpClient()}) {
        const auto refused = failureOf([&] { sendNow(client, HttpRequest::get(server.url("/ping"))); });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind(), HttpFailureKind::Aborted) << refused->what();
    }
    // The one request is the ping answered before the ending; a refused send that still reached
    // the server would make it 2.
    EXPECT_EQ(server.requestsTo("/ping").size(), 1u);
    std::size_t told = 0;
    for (const auto &record : log.records())
        told += record.message.contains(QStringLiteral("The application is ending")) ? 1 : 0;
    // Three sends were refused, yet the line is written once, not per request.
    EXPECT_EQ(told, 1u);

    // The pointers are checked right after the call with no event processing in between, so
    // deletion may not be left to a later turn of the event loop.
    endHttpClients();
    EXPECT_FALSE(retiredManager);
    EXPECT_FALSE(currentManager);
    // The server still holds this reply, so the await ends only because the exit failed the
    // request.
    const auto aborted = failureOf([&] { awaitTask(std::move(held)); });
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->kind(), HttpFailureKind::Aborted);
    // The ending flag is process-wide; left set, it would make the sends of later tests fail as
    // aborted.
    AppEnding::resetForTests();
}

// A retired client closes when inFlight() reaches 0, and a request stops counting at its response
// head, not at the end of its body. With three held requests released one by one the count goes 2,
// 1, 0, and isClosed() turns true only at the last step.
TEST_F(SharedHttpClientTest, RetireDuringThreeRequestsClosesTheOldPoolAfterTheThirdHead)
{
    TestHttpsServer server;
    server.route("GET", "/held", reply(200, kOk).held());
    server.route("GET", "/ping", reply(200, kOk));

    auto old = sharedHttpClient();
    // A QPointer becomes null when the manager is destroyed and does not keep it alive, so it
    // shows the moment of deletion.
    QPointer<QNetworkAccessManager> oldManager = old->accessManager();
    std::vector<QCoro::Task<HttpResponse>> inFlight;
    for (int i = 0; i < 3; ++i)
        inFlight.push_back(old->send(HttpRequest::get(server.url("/held"))));
    // All three have to be at the server before the retire, otherwise the count of 3 below would
    // not be certain.
    ASSERT_TRUE(server.waitForHeld(3));

    retireSharedHttpClient();
    EXPECT_TRUE(old->isRetiring());
    EXPECT_FALSE(old->isClosed());
    EXPECT_EQ(old->inFlight(), 3);

    // A request after the retire goes to a new pool, on a connection of its own.
    auto fresh = sharedHttpClient();
    ASSERT_NE(fresh, old);
    HttpResponse afterRetire = sendNow(fresh, HttpRequest::get(server.url("/ping")));
    EXPECT_EQ(afterRetire.statusCode(), 200);
    const int freshConnection = server.requestsTo("/ping").back().connectionId;
    for (const auto &held : server.requestsTo("/held"))
        EXPECT_NE(held.connectionId, freshConnection);

    // A task is moved from when awaited, so each may be taken once; this marks the ones already
    // used.
    std::vector<bool> taken(inFlight.size(), false);
    // The server releases one held reply, but the test does not assume which of the three tasks
    // that completes, so it looks for a ready one.
    auto takeAnswered = [&]() -> std::optional<HttpResponse> {
        for (std::size_t i = 0; i < inFlight.size(); ++i) {
            if (!taken[i] && inFlight[i].isReady()) {
                taken[i] = true;
                return awaitTask(std::move(inFlight[i]));
            }
        }
        return std::nullopt;
    };
    for (int answered = 1; answered <= 3; ++answered) {
        ASSERT_TRUE(server.releaseOne());
        ASSERT_TRUE(waitUntil([&] { return old->inFlight() == 3 - answered; }));
        EXPECT_EQ(old->isClosed(), answered == 3) << "after " << answered << " heads";
        // The third response is left in its task, to be examined after the loop while its body is
        // still unread.
        if (answered == 3)
            break;
        // Read and drop the answered response, so only the client can keep the pool alive.
        auto response = takeAnswered();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(readAllNow(*response), QByteArray::fromStdString(kOk.dump()));
        response.reset();
        // Runs pending deleteLater() calls now; a manager wrongly scheduled for deletion would be
        // gone before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(oldManager.isNull()) << "after " << answered << " heads";
    }

    // The last body is still live, so its manager stays until the response goes.
    auto last = takeAnswered();
    ASSERT_TRUE(last.has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldManager.isNull());
    EXPECT_EQ(readAllNow(*last), QByteArray::fromStdString(kOk.dump()));
    last.reset();
    // Polled rather than checked directly, because the manager may go in a later turn of the event
    // loop.
    EXPECT_TRUE(waitUntil([&] { return oldManager.isNull(); }));
    // Closing the old pool must not touch the one that replaced it, nor empty the slot.
    EXPECT_FALSE(fresh->accessManager().isNull());
    EXPECT_EQ(sharedHttpClient(), fresh);
}

TEST_F(SharedHttpClientTest, KeepAliveRequestsShareAConnectionAndARetireStartsANewOne)
{
    TestHttpsServer server;
    server.route("GET", "/ping", reply(200, kOk));

    auto first = sharedHttpClient();
    for (int i = 0; i < 2; ++i) {
        HttpResponse response = sendNow(sharedHttpClient(), HttpRequest::get(server.url("/ping")));
        // The body is read to its end so that the connection is free again; the second ping can
        // reuse it only then.
        readAllNow(response);
    }
    retireSharedHttpClient();
    HttpResponse response = sendNow(sharedHttpClient(), HttpRequest::get(server.url("/ping")));
    readAllNow(response);

    const auto &requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].connectionId, requests[1].connectionId);
    EXPECT_NE(requests[2].connectionId, requests[0].connectionId);
    // The first two pings share one connection and the third, sent after the retire, opens
    // another, which makes 2.
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_TRUE(first->isClosed());
}

TEST_F(SharedHttpClientTest, TwoRetiresInARow)
{
    auto first = sharedHttpClient();
    QPointer<QNetworkAccessManager> manager = first->accessManager();

    retireSharedHttpClient();
    EXPECT_TRUE(first->isClosed()); // idle: closed at once
    retireSharedHttpClient();       // slot already empty: nothing happens

    auto next = sharedHttpClient();
    // The test still holds first, so a new client cannot be given the same address and the
    // comparison is meaningful.
    EXPECT_NE(next, first);
    EXPECT_FALSE(next->isRetiring());
    EXPECT_EQ(sharedHttpClient(), next);
    // The manager goes although the test still holds the client, so closing the client is what
    // releases it, not the client's destructor.
    EXPECT_TRUE(waitUntil([&] { return manager.isNull(); }));
}

TEST_F(SharedHttpClientTest, RetireWithAReplacedInstanceLeavesTheCurrentOne)
{
    // Passing an instance means "retire this one if it is still current". Someone who reports a
    // client that has already been replaced must not throw away its successor, which other callers
    // may be using.
    auto replaced = sharedHttpClient();
    retireSharedHttpClient(replaced);
    auto current = sharedHttpClient();

    retireSharedHttpClient(replaced);
    EXPECT_EQ(sharedHttpClient(), current);
    EXPECT_FALSE(current->isRetiring());

    // The same call with the instance in the slot does retire it; being idle, it closes at once.
    retireSharedHttpClient(current);
    EXPECT_TRUE(current->isClosed());
    EXPECT_NE(sharedHttpClient(), current);
}

TEST_F(SharedHttpClientTest, FirstRequestAndFirstResponseAreMarkedOnce)
{
    TestHttpsServer server;
    server.route("GET", "/v1/ping", reply(200, kOk));

    // The second path has no route, so its answer differs from the first. If the marks were set on
    // every request, the details checked below would be overwritten.
    StartupTrace::begin();
    LogCapture log;
    for (const char *path : {"/v1/ping?token=secret", "/v1/missing"}) {
        HttpResponse response = sendNow(sharedHttpClient(), HttpRequest::get(server.url(path)));
        readAllNow(response);
    }

    // The detail holds method, host and path. The port is left out, and so is the query, which
    // keeps a token in it out of the log.
    EXPECT_EQ(StartupTrace::detailOf("first request sent"), QString("GET 127.0.0.1/v1/ping"));
    EXPECT_EQ(StartupTrace::detailOf("first response"), QString("HTTP 200"));
    int requestLines = 0;
    int responseLines = 0;
    for (const auto &line : log.messages("StartupTrace")) {
        // The bool adds 1 for a matching line and 0 otherwise.
        requestLines += line.contains("first request sent");
        responseLines += line.contains("first response");
    }
    EXPECT_EQ(requestLines, 1);
    EXPECT_EQ(responseLines, 1);
}

TEST_F(SharedHttpClientTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    TestHttpsServer server;
    TestHttpsServer elsewhere;
    // Both servers answer "/new", so a redirect wrongly followed to the other origin would succeed
    // there and show up in its request count.
    for (auto *s : {&server, &elsewhere})
        s->route("*", "/new", reply(200, {{"at", "new"}}));

    struct Case {
        const char *name;
        QByteArray method;
        int status;
        bool otherOrigin;
        bool followRedirects;
        // When false, the redirect response itself is what the caller gets, and methodAtTarget
        // stays empty.
        bool followed;
        QByteArray methodAtTarget;
    };
    // Each row changes one thing. For POST the status decides: 307 repeats method and body, 303
    // goes on as a GET without body, and 302 is handed back to the caller.
    const Case cases[] = {
        {"GET 302 within the origin", "GET", 302, false, true, true, "GET"},
        {"GET 301 to another origin", "GET", 301, true, true, false, ""},
        {"followRedirects false", "GET", 302, false, false, false, ""},
        {"POST 307 keeps method and body", "POST", 307, false, true, true, "POST"},
        {"POST 303 turns into GET", "POST", 303, false, true, true, "GET"},
        {"POST 302 is not replayed", "POST", 302, false, true, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Within the origin the target is the bare path "/new", so the client also has to resolve
        // a relative Location against the request URL.
        const QString target = (c.otherOrigin ? elsewhere.origin() : QString()) + "/new";
        server.route("*", "/old", redirectReply(c.status, target));
        // The server keeps its records from case to case, so the check is on growth: one more
        // request if followed, none if not.
        const auto before = server.requestsTo("/new").size();

        HttpRequest request;
        request.method = c.method;
        request.url = server.url("/old");
        request.body = c.method == "POST" ? QByteArray(R"({"a":1})") : QByteArray();
        request.followRedirects = c.followRedirects;
        HttpResponse response = sendNow(sharedHttpClient(), request);
        const QByteArray body = readAllNow(response);

        const auto atTarget = server.requestsTo("/new");
        if (c.followed) {
            EXPECT_EQ(response.statusCode(), 200);
            EXPECT_EQ(response.url().path(), "/new");
            EXPECT_EQ(body, R"({"at":"new"})");
            ASSERT_EQ(atTarget.size(), before + 1);
            EXPECT_EQ(atTarget.back().method, c.methodAtTarget);
            EXPECT_EQ(atTarget.back().body, c.methodAtTarget == "POST" ? request.body : QByteArray());
        } else {
            // A redirect that is not followed is no failure: status and Location reach the caller
            // unchanged.
            EXPECT_EQ(response.statusCode(), c.status);
            EXPECT_EQ(response.header("location"), target.toUtf8());
            EXPECT_EQ(atTarget.size(), before);
        }
    }
    EXPECT_EQ(elsewhere.requestCount(), 0);

    server.route("GET", "/loop", redirectReply(302, "/loop"));
    const auto failure = failureOf([&] { sendNow(sharedHttpClient(), HttpRequest::get(server.url("/loop"))); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), HttpFailureKind::Other);
    // The first request plus one for each allowed redirect: a limit of n gives n + 1 requests
    // before the client gives up.
    EXPECT_EQ(server.requestsTo("/loop").size(), 1u + HttpClientSettings{}.maxRedirects);
}

TEST_F(SharedHttpClientTest, ConnectionNotEncryptedWithinTheTimeOutFails)
{
    VirtualClock clock;
    // The clock is replaced before the send, so that the connect timer is started on it and moves
    // only with advance().
    Clock::setInstance(&clock);
    TestHttpsServer silent(TestHttpsServer::Mode::Silent);
    auto client = sharedHttpClient();

    auto task = client->send(HttpRequest::post(silent.url("/v1/order"), "{}"));
    ASSERT_TRUE(silent.waitForConnections(1));
    // The time-out runs from the moment the socket started connecting.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    // One millisecond short of the 10 s limit; the step of 1 ms further down completes it.
    clock.advance(9999ms);
    // The condition never holds, so this just runs the event loop for 20 ms of real time, in which
    // a time-out that came too early would show.
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(client->inFlight(), 1);

    clock.advance(1ms);
    const auto failure = failureOf([&] { awaitTask(std::move(task)); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), HttpFailureKind::ConnectTimeout);
    EXPECT_TRUE(failure->message().starts_with("HTTP connection timed out")) << failure->what();
    EXPECT_TRUE(std::string(failure->what()).starts_with("ClientException: HTTP connection timed out"));
    // Encryption was never set up, so no part of the request can have been sent.
    EXPECT_FALSE(failure->mayHaveReachedServer());
    EXPECT_EQ(client->inFlight(), 0);
}

TEST_F(SharedHttpClientTest, AnEstablishedConnectionIsNotCutByTheConnectTimeOut)
{
    VirtualClock clock;
    Clock::setInstance(&clock);
    TestHttpsServer server;
    server.route("GET", "/slow", reply(200, kOk).held());

    auto task = sharedHttpClient()->send(HttpRequest::get(server.url("/slow")));
    ASSERT_TRUE(server.waitForHeld(1));
    // Six times the connect limit. The held reply proves that the connection is up, so its timer
    // must no longer count.
    clock.advance(60s);
    server.releaseOne();
    HttpResponse response = awaitTask(std::move(task));
    EXPECT_EQ(response.statusCode(), 200);
}

TEST_F(SharedHttpClientTest, ARequestWaitingForAFreeConnectionIsNotTimedOut)
{
    VirtualClock clock;
    Clock::setInstance(&clock);
    TestHttpsServer server;
    server.route("GET", "/busy", reply(200, kOk).held());
    auto client = sharedHttpClient();

    // Six connections per host: the seventh request waits in the pool's queue.
    std::vector<QCoro::Task<HttpResponse>> tasks;
    for (int i = 0; i < 7; ++i)
        tasks.push_back(client->send(HttpRequest::get(server.url("/busy"))));
    // Six requests are held at the server while the seventh has no socket yet. Its connect
    // time-out must not have started, or the 11 s below would fail it.
    ASSERT_TRUE(server.waitForHeld(6));
    EXPECT_EQ(server.connectionCount(), 6);
    clock.advance(11s); // past the connect time-out, counted from the send
    server.releaseAll();
    ASSERT_TRUE(server.waitForHeld(1)); // the seventh, on a connection that became free
    server.releaseAll();
    for (auto &task : tasks) {
        const auto failure = failureOf([&] { EXPECT_EQ(awaitTask(std::move(task)).statusCode(), 200); });
        // The streamed text is evaluated only when the check fails, so the empty optional is not
        // dereferenced on success.
        EXPECT_FALSE(failure.has_value()) << failure->what();
    }
}

TEST_F(SharedHttpClientTest, FailuresBeforeTheRequestLeavesTellTheirKind)
{
    RefusingPort refusing;
    const quint16 closedPort = refusing.port();
    // An authority that is not among the trusted ones, so the chain cannot be verified.
    TestCertificateAuthority stranger(QStringLiteral("Stranger CA"));
    TestHttpsServer untrusted(stranger.localhostCertificate());
    // Signed by the trusted test authority but issued for another host name, so the name alone
    // makes the handshake fail.
    TestHttpsServer wrongName(TestCertificateAuthority::shared().certificateFor({QStringLiteral("other.test")}));

    struct Case {
        const char *name;
        QUrl url;
        HttpFailureKind kind;
    };
    const Case cases[] = {
        {"refused", QUrl(QStringLiteral("https://127.0.0.1:%1/ping").arg(closedPort)), HttpFailureKind::ConnectionRefused},
        {"untrusted CA", untrusted.url("/ping"), HttpFailureKind::TlsFailure},
        {"name not in certificate", wrongName.url("/ping"), HttpFailureKind::TlsFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf([&] { sendNow(sharedHttpClient(), HttpRequest::post(c.url, "{}")); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), c.kind) << failure->what();
        // All three end before any HTTP is sent, so a caller can tell that even a POST had no
        // effect.
        EXPECT_FALSE(failure->mayHaveReachedServer());
        EXPECT_EQ(sharedHttpClient()->inFlight(), 0);
    }
    // Confirms from the server side that the handshake ended each attempt before a request
    // arrived.
    EXPECT_EQ(untrusted.requestCount() + wrongName.requestCount(), 0);
}

TEST_F(SharedHttpClientTest, FailuresAfterTheRequestLeftMayHaveReachedTheServer)
{
    TestHttpsServer server;
    // The body is long enough to be cut in the middle after the head has gone out.
    server.route("GET", "/cut", reply(200, {{"code", 0}, {"data", std::string(4096, 'x')}}).closedMidReply());
    server.route("*", "/drop", reply(200, kOk).dropped());
    server.route("POST", "/hang", reply(200, kOk).hanging());

    // Closed mid-body: the head arrives, the body read fails.
    HttpResponse cut = sendNow(sharedHttpClient(), HttpRequest::get(server.url("/cut")));
    EXPECT_EQ(cut.statusCode(), 200);
    auto failure = failureOf([&] { readAllNow(cut); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), HttpFailureKind::ConnectionClosed) << failure->what();
    // The server had already answered, so the request surely reached it although the response is
    // incomplete.
    EXPECT_TRUE(failure->mayHaveReachedServer());

    // Closed before any answer: a write is not sent a second time on a new connection. (Each
    // case has a pool of its own: Qt may fail a request early on a channel whose socket the
    // server is closing.)
    for (const QByteArray method : {"POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method.constData());
        const auto before = server.requestsTo("/drop").size();
        HttpRequest request;
        request.method = method;
        request.url = server.url("/drop");
        request.body = method == "DELETE" ? QByteArray() : QByteArray("{}");
        failure = failureOf([&] { sendNow(createSharedHttpClient(), request); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), HttpFailureKind::ConnectionClosed) << failure->what();
        EXPECT_TRUE(failure->mayHaveReachedServer());
        // Exactly one arrival per case. A second would mean that the write had been repeated
        // without the caller knowing.
        EXPECT_EQ(server.requestsTo("/drop").size(), before + 1);
    }

    // Aborted by the caller while waiting for the head.
    AbortedPost post;
    abortWhileWaiting(server, post);
    ASSERT_TRUE(post.failure.has_value());
    EXPECT_EQ(post.failure->kind(), HttpFailureKind::Aborted);
    // Holds for certain because the helper aborts only after the server has recorded the request.
    EXPECT_TRUE(post.failure->mayHaveReachedServer());
    EXPECT_EQ(post.client->inFlight(), 0);
}

TEST_F(SharedHttpClientTest, AbortsAndTimeOutsLeaveQtWithNothingToComplainAbout)
{
    TestHttpsServer server;
    server.route("GET", "/stall", reply(200, {{"code", 0}, {"data", std::string(4096, 'x')}}).stalledMidReply());
    server.route("POST", "/hang", reply(200, kOk).hanging());
    WarningCatcher warnings;

    // Aborted after the head while the body is still coming: nothing is read from the closed reply.
    HttpResponse stalled = sendNow(createSharedHttpClient(), HttpRequest::get(server.url("/stall")));
    EXPECT_EQ(stalled.statusCode(), 200);
    // Aborts through the response rather than the request's handle. The read that follows must
    // throw, not return the part already received as if it were whole.
    stalled.abort();
    auto failure = failureOf([&] { readAllNow(stalled); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), HttpFailureKind::Aborted) << failure->what();

    // Aborted twice, and once more after the failure: one failure, no second error for Qt.
    AbortedPost post;
    abortWhileWaiting(server, post, 2);
    ASSERT_TRUE(post.failure.has_value());
    EXPECT_EQ(post.failure->kind(), HttpFailureKind::Aborted);
    // The request has ended by now, so the handle must cope with having nothing left to abort.
    post.request.abortHandle->abort();
    // Gives late signals and deletions the chance to happen while warnings are still caught.
    // Deferred deletions are sent explicitly because processEvents() on its own does not run them.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    const QStringList seen = warnings.take();
    EXPECT_TRUE(seen.isEmpty()) << qPrintable(seen.join('\n'));
}

TEST_F(SharedHttpClientTest, AtExitEveryWaitingRequestFailsAndNoAccessManagerIsLeft)
{
    TestHttpsServer server;
    server.route("POST", "/hang", reply(200, kOk).hanging());
    // The current client, and one retired while its request waits (it would free itself only
    // once that request ends).
    const std::shared_ptr<SharedHttpClient> current = sharedHttpClient();
    // Made outside the shared slot, so an exit that looked only at the current client would miss
    // it.
    const std::shared_ptr<SharedHttpClient> retired = createSharedHttpClient();
    auto first = current->send(HttpRequest::post(server.url("/hang"), "{}"));
    auto second = retired->send(HttpRequest::post(server.url("/hang"), "{}"));
    // Both requests must be waiting at the server, so that requestClose() leaves its client open
    // and the exit has two to fail.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("/hang").size() == 2; }));
    retired->requestClose();

    abortAllHttpRequests();
    for (auto *task : {&first, &second}) {
        const auto failure = failureOf([&] { awaitTask(std::move(*task)); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), HttpFailureKind::Aborted);
    }
    EXPECT_EQ(liveHttpRequests(), 0);
    // The exit also empties the slot: the next caller gets a new client instead of the closed one.
    EXPECT_NE(sharedHttpClient(), current);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The test still holds both clients, so their managers were released by the abort and not by a
    // destructor.
    EXPECT_TRUE(current->accessManager().isNull());
    EXPECT_TRUE(retired->accessManager().isNull());
}

TEST_F(SharedHttpClientTest, RequestArrivesAsGivenAndNoCookiesAreKept)
{
    TestHttpsServer server;
    // The request is sent twice because a stored cookie could come back only with the second one.
    server.route("POST", "/v1/login", reply(200, kOk).withHeader("Set-Cookie", "session=abc; Path=/"));

    for (int i = 0; i < 2; ++i) {
        HttpRequest request = HttpRequest::post(server.url("/v1/login?lang=en"), R"({"email":"a@b.c"})");
        request.setHeader("Content-Type", "application/json").setHeader("X-First", "1").setHeader("X-Second", "2");
        HttpResponse response = sendNow(sharedHttpClient(), request);
        EXPECT_EQ(response.header("set-cookie"), "session=abc; Path=/");
        readAllNow(response);
    }

    ASSERT_EQ(server.requestCount(), 2);
    for (const auto &seen : server.requests()) {
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.version, "HTTP/1.1");
        EXPECT_EQ(seen.path, "/v1/login");
        EXPECT_EQ(seen.query, "lang=en");
        EXPECT_EQ(seen.json(), Json({{"email", "a@b.c"}}));
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_TRUE(seen.header("Cookie").isEmpty());
        // -1 stands for a missing header. The final check needs both: with X-Second missing, first
        // < -1 is false. Names are compared exactly, so their case has to arrive as given too.
        qsizetype first = -1, second = -1;
        for (qsizetype i = 0; i < seen.headers.size(); ++i) {
            if (seen.headers[i].first == "X-First")
                first = i;
            if (seen.headers[i].first == "X-Second")
                second = i;
        }
        EXPECT_TRUE(first >= 0 && first < second);
    }
}

TEST_F(SharedHttpClientTest, BodyStreamsInChunksOverPlainHttp)
{
    TestHttpsServer server(TestHttpsServer::Mode::Http);
    QByteArray big;
    // The letters repeat every 26 bytes: i = 25 gives z and i = 26 gives a again.
    for (int i = 0; i < 200000; ++i)
        big += char('a' + i % 26);
    server.route("GET", "/big", rawReply(200, big, "application/octet-stream"));

    HttpResponse response = sendNow(sharedHttpClient(), HttpRequest::get(server.url("/big")));
    QByteArray received;
    int chunks = 0;
    // An empty optional marks the end of the body. How the bytes are split depends on the network,
    // so the test asks for at least one chunk and compares the joined result.
    while (auto chunk = awaitTask(response.readChunk())) {
        received += *chunk;
        ++chunks;
    }
    EXPECT_EQ(received, big);
    EXPECT_GE(chunks, 1);
    EXPECT_TRUE(response.isFinished());
}

TEST_F(SharedHttpClientTest, ExtraCaComesFromTheEnvironmentFile)
{
    TestHttpsServer server;
    server.route("GET", "/ping", reply(200, kOk));
    // Takes away what SetUpTestSuite installed, so the first send has no authority that vouches
    // for the server.
    SharedHttpClient::setExtraCaCertificates({});

    const auto withoutCa = failureOf([&] { sendNow(createSharedHttpClient(), HttpRequest::get(server.url("/ping"))); });
    ASSERT_TRUE(withoutCa.has_value());
    EXPECT_EQ(withoutCa->kind(), HttpFailureKind::TlsFailure);

    // Nothing reloads the trust explicitly; a client created after the variable is set has to pick
    // the file up. Each try uses a new client, so no open connection can decide the result.
    qputenv("TARNVALE_EXTRA_CA_FILE", TestCertificateAuthority::shared().caFile().toLocal8Bit());
    HttpResponse response = sendNow(createSharedHttpClient(), HttpRequest::get(server.url("/ping")));
    EXPECT_EQ(response.statusCode(), 200);

    // Variable and authorities are process-wide, so both are put back for the tests that follow.
    qunsetenv("TARNVALE_EXTRA_CA_FILE");
    trustSharedTestCa();
}

} // namespace

namespace {

TEST_F(SharedHttpClientTest, ATestAuthorityIsTrustedAloneAndOnlyForTestHosts)
{
    // Trusted along with the system's roots, every root would be parsed and held; trusted for
    // any host, a test authority could vouch for a public name.
    const QList<QSslCertificate> extra = SharedHttpClient::extraCaCertificates();
    // With an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(extra.isEmpty());
    const HttpTrust trust = httpTrust();
    // Exact equality: hosts under test trust the extra authorities and none of the system's.
    EXPECT_EQ(trust.testHosts.caCertificates(), extra);
    for (const QSslCertificate &certificate : extra)
        EXPECT_FALSE(trust.anyHost.caCertificates().contains(certificate));
    EXPECT_EQ(trust.anyHost.caCertificates(), QSslConfiguration::defaultConfiguration().caCertificates());

    // Reached through a rewrite, a test host is trusted with the test authority.
    const TestCertificate &certificate =
        TestCertificateAuthority::shared().certificateFor({QStringLiteral("seed.tarnvale.test")}, {});
    // The certificate names seed.tarnvale.test, so the handshake is checked against the host in
    // the URL and not the loopback address it is rewritten to.
    TestHttpsServer server(certificate);
    server.route("GET", "/ping", reply(200, kOk));
    setHostRewrite("seed.tarnvale.test", QHostAddress::LocalHost, server.port());
    HttpResponse response = sendNow(createSharedHttpClient(), HttpRequest::get(QUrl("https://seed.tarnvale.test/ping")));
    // The rewrite is not tied to the client and is removed before the check, so it cannot affect
    // later tests.
    clearHostRewrite("seed.tarnvale.test");
    EXPECT_EQ(response.statusCode(), 200);
}

} // namespace
