// The request core: headers, the authentication gate, decoding into envelopes, the unauthorized
// callback, failures that end at once, and reply bodies that are too large or never end.
#include <algorithm>
#include <QTcpServer>

#include "foundation/bundle.h"
#include "test_api_client_fixture.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

// A plain success with code 0 and a data object. The tests that use it look at the request, or at
// which call gets the answer, not at this content.
const Json kOk = {{"code", 0}, {"message", "ok"}, {"data", {{"n", 1}}}};

// Runs the client against a local server and checks both ends: the envelope handed to the caller
// and the requests that reached the server. Paths are given without the /v1 of the base URL, so a
// call to "/echo" lands on the route "/v1/echo".
class ApiClientTest : public ApiClientFixture {
protected:
    // Drives one request to its end and returns its envelope. An error that is thrown instead of
    // being put into an envelope passes through to the test. Tests that must act while a request
    // is still open use Running instead.
    JsonResponse call(const QString &path, const QString &method = QStringLiteral("GET"), RequestOptions options = {})
    {
        return awaitTask(client->requestJson(path, method, std::move(options)));
    }
};

// Our own headers in the order they were sent (Qt adds its own, which are not ours to check).
std::vector<std::pair<QByteArray, QByteArray>> ownHeaders(const TestRequest &request)
{
    // Written in lower case because the names are lowered before the lookup. A header that is not
    // listed here is ignored by the comparison, so a new header of our own has to be added.
    static const QList<QByteArray> ours = {"content-type", "accept",     "x-extra",     "authorization",
                                           "x-room-id",    "x-platform", "x-route-mode"};
    std::vector<std::pair<QByteArray, QByteArray>> out;
    for (const auto &h : request.headers) {
        if (ours.contains(h.first.toLower()))
            out.emplace_back(h.first.toLower(), h.second);
    }
    return out;
}

// The bearer goes out when a token is held and either requiresAuth or sendToken asks for it;
// holding a token is not enough, nor is asking without one. The room header depends on
// applyRoomId() alone. The lists are compared in order, so a moved header fails just like a
// missing one.
TEST_F(ApiClientTest, HeadersFollowTokenRoomIdAndRouteMode)
{
    server.route("*", "/v1/echo", reply(200, kOk));
    const QByteArray room = Bundle::main().buildSetting(QStringLiteral("room_id")).toUtf8();
    // Checked first, since an empty build setting would leave the rows with a room header
    // comparing an empty value.
    ASSERT_EQ(room.size(), 44);

    struct Case {
        const char *name;
        bool token;
        bool requiresAuth;
        bool sendToken;
        bool roomId;
        bool global;
        std::vector<std::pair<QByteArray, QByteArray>> expected;
    };
    // The extra "Accept" replaces the default one in its place.
    const std::pair<QByteArray, QByteArray> ct{"content-type", "application/json"}, accept{"accept", "text/plain"},
        platform{"x-platform", "macos"}, smart{"x-route-mode", "smart"}, global{"x-route-mode", "global"},
        bearer{"authorization", "Bearer tok"}, roomHeader{"x-room-id", room}, extra{"x-extra", "1"};
    const std::vector<Case> cases = {
        {"bare", false, false, false, false, false, {ct, accept, extra, platform, smart}},
        {"token held but not asked for", true, false, false, false, false, {ct, accept, extra, platform, smart}},
        {"sendToken", true, false, true, false, false, {ct, accept, extra, bearer, platform, smart}},
        {"requiresAuth, room, global", true, true, false, true, true, {ct, accept, extra, bearer, roomHeader, platform, global}},
        {"sendToken without token", false, false, true, true, false, {ct, accept, extra, roomHeader, platform, smart}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The shared instance keeps its token, room and route mode, so each row starts with a new
        // one. The client pointer and the base URL have to be set again after the reset, or the
        // call would not go through the new instance to the test server.
        ApiClient::resetInstance();
        client = &ApiClient::instance();
        client->networkManager().setBaseUrlForTesting(base());
        if (c.token)
            client->setToken(QStringLiteral("tok"));
        if (c.roomId)
            client->applyRoomId();
        client->routeModeGlobal = c.global;
        RequestOptions options;
        options.requiresAuth = c.requiresAuth;
        options.sendToken = c.sendToken;
        // Accept is given after X-Extra but is expected before it, because it takes over the
        // position of the default header.
        options.headers = {{"X-Extra", "1"}, {"Accept", "text/plain"}};
        options.body = Json{{"a", 1}};
        const auto response = call(QStringLiteral("/echo"), QStringLiteral("POST"), options);
        ASSERT_EQ(response.code, 0);
        EXPECT_EQ(ownHeaders(server.requests().back()), c.expected);
        EXPECT_EQ(server.requests().back().json(), (Json{{"a", 1}}));
    }
}

// A call that needs a token while none is held is answered by the client itself with 401. In the
// foreground it fires onUnauthorized once; in the background the caller gets the same envelope but
// the callback stays silent. The request count after the loop covers both runs.
TEST_F(ApiClientTest, AuthenticationGateSendsNothing)
{
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        int fired = 0;
        client->onUnauthorized = [&] { ++fired; };
        RequestOptions options;
        options.requiresAuth = true;
        options.background = background;
        const auto response = call(QStringLiteral("/wallet"), QStringLiteral("GET"), options);
        EXPECT_EQ(response.code, 401);
        EXPECT_EQ(response.message, QStringLiteral("Authentication required"));
        EXPECT_EQ(fired, background ? 0 : 1);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

// The code comes from the body, not from the HTTP status. It must be an integer: the text "0" and
// the real 0.0 are both refused. The capture gets the HTTP status in each row, and keeps the body
// if it was a JSON object, even when the envelope could not be made from it.
TEST_F(ApiClientTest, RepliesBecomeEnvelopesWhateverTheStatus)
{
    struct Case {
        const char *name;
        TestReply answer;
        std::int64_t code;
        QString message; // a prefix when `prefixOnly`
        bool prefixOnly;
        bool captured; // the body was a JSON object
    };
    // A body that is no JSON gets a fixed message; JSON of the wrong shape gets a TypeError text,
    // of which just the start is compared. The latin-1 row holds the single byte e9, which is not
    // valid UTF-8 there, so é appears only if the charset of the content type is followed.
    const std::vector<Case> cases = {
        {"502 with an HTML page", rawReply(502, "<html>Bad gateway</html>", "text/html"), 500,
         "Invalid response format from server", false, false},
        {"200 with a JSON array", reply(200, Json::array({1, 2})), 500, "Unexpected error: TypeError: ", true, false},
        {"404 with the backend's own code", reply(404, {{"code", 404}, {"message", "x"}}), 404, "x", false, true},
        {"code given as a text", reply(200, {{"code", "0"}}), 500, "Unexpected error: TypeError: ", true, true},
        {"code as a real", reply(200, {{"code", 0.0}}), 500, "Unexpected error: TypeError: ", true, true},
        {"empty body", rawReply(200, ""), 500, "Invalid response format from server", false, false},
        {"a latin-1 reply", rawReply(200, "{\"code\":3,\"message\":\"caf\xe9\"}", "application/json; charset=iso-8859-1"), 3,
         QStringLiteral("caf\u00e9"), false, true},
        {"10 MB of garbage", rawReply(200, QByteArray(10 * 1024 * 1024, '#')), 500, "Invalid response format from server", false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/v1/thing", c.answer);
        // Shared with the request through its options, so the test can still read it after the
        // call has ended.
        auto capture = std::make_shared<ResponseCapture>();
        RequestOptions options;
        options.capture = capture;
        const auto response = call(QStringLiteral("/thing"), QStringLiteral("GET"), options);
        EXPECT_EQ(response.code, c.code);
        if (c.prefixOnly)
            EXPECT_TRUE(response.message.startsWith(c.message)) << response.message.toStdString();
        else
            EXPECT_EQ(response.message, c.message);
        EXPECT_EQ(capture->statusCode, c.answer.status);
        EXPECT_EQ(capture->body.has_value(), c.captured);
    }
    // A reply did arrive in each row, so none of them is recorded as a failure, not even those
    // with code 500.
    EXPECT_FALSE(client->lastFailure().has_value());
}

// The same 401 reply comes back three times, and the callback fires for POST to /member alone. GET
// on that path and POST on another must leave it silent, so method and path both count. The caller
// gets the server's code and message each time.
TEST_F(ApiClientTest, OnlyA401ToTheConfigurationFetchEndsTheSession)
{
    server.route("*", "/v1/member", reply(401, {{"code", 401}, {"message", "expired"}}));
    server.route("*", "/v1/user", reply(401, {{"code", 401}, {"message", "expired"}}));
    // With a token held, the calls pass the client's own gate, so the 401 really comes from the
    // server, as its message "expired" shows.
    client->setToken(QStringLiteral("tok"));
    struct Case {
        const char *method;
        const char *path;
        int fired;
    };
    for (const Case &c : {Case{"POST", "/member", 1}, Case{"GET", "/member", 0}, Case{"POST", "/user", 0}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        int fired = 0;
        client->onUnauthorized = [&] { ++fired; };
        RequestOptions options;
        options.requiresAuth = true;
        const auto response = call(QString::fromLatin1(c.path), QString::fromLatin1(c.method), options);
        EXPECT_EQ(response.code, 401);
        EXPECT_EQ(response.message, QStringLiteral("expired"));
        EXPECT_EQ(fired, c.fired);
    }
}

// Both cases become an envelope with code 500. The connection counts show that there is no second
// attempt: one connection for the refused handshake, and none for a method that is turned down
// before connecting.
TEST_F(ApiClientTest, FailuresThatEndAtOnceWithoutRepeatOrRecord)
{
    // The client is not told to trust this authority, so the handshake breaks before a request is
    // sent.
    TestCertificateAuthority stranger(QStringLiteral("Nobody trusts this"));
    TestHttpsServer untrusted(stranger.localhostCertificate());
    untrusted.route("GET", "/v1/x", reply(200, kOk));
    // Accepts every method, so "patch" would be answered if it got this far; the error has to come
    // from the client.
    server.route("*", "/v1/x", reply(200, kOk));
    struct Case {
        const char *name;
        TestHttpsServer *target;
        QString method;
        QString message; // prefix
        int connections;
    };
    const std::vector<Case> cases = {
        {"failed TLS handshake", &untrusted, "GET", "Unexpected error: ClientException: TLS handshake failed", 1},
        {"unsupported method", &server, "patch", "Unexpected error: Exception: Unsupported HTTP method: patch", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The count grows over the life of a server, so a row is judged by the difference.
        const int before = c.target->connectionCount();
        client->networkManager().setBaseUrlForTesting(c.target->origin() + QStringLiteral("/v1"));
        const auto response = call(QStringLiteral("/x"), c.method);
        EXPECT_EQ(response.code, 500);
        EXPECT_TRUE(response.message.startsWith(c.message)) << response.message.toStdString();
        EXPECT_EQ(c.target->connectionCount() - before, c.connections);
        EXPECT_EQ(server.requestCount(), 0);
    }
    // The refused handshake is in the log with its host and reason, and nothing of the path.
    const QStringList log = client->networkManager().logLines();
    const QString refused = QStringLiteral("Request refused: TLS handshake failed (127.0.0.1:%1): ").arg(untrusted.port());
    const auto line = std::find_if(log.begin(), log.end(), [&](const QString &l) { return l.contains(refused); });
    ASSERT_NE(line, log.end()) << qPrintable(log.join('\n'));
    // The line must be longer than the end of the fixed text, which means that something follows
    // the colon.
    EXPECT_GT(line->size(), line->indexOf(refused) + refused.size()) << "the reason follows";
    EXPECT_FALSE(line->contains(QStringLiteral("/v1/x")));
    // Repeated to compare the whole message, where the loop checks just its start. The method is
    // echoed as it was given, in lower case.
    EXPECT_EQ(call(QStringLiteral("/x"), QStringLiteral("patch")).message,
              QStringLiteral("Unexpected error: Exception: Unsupported HTTP method: patch"));
    EXPECT_FALSE(client->lastFailure().has_value());
}

// A missing base URL is thrown as a StateError, unlike a failed handshake or an unsupported
// method, which end in an envelope.
TEST_F(ApiClientTest, WithoutBaseUrlTheCallFailsWithTheStateError)
{
    client->networkManager().setBaseUrlForTesting(std::nullopt);
    EXPECT_FALSE(client->hasEndpoint());
    EXPECT_TRUE(client->needsDiscovery());
    // Written as try and catch because the wording is checked as well as the type; FAIL() ends the
    // test if nothing is thrown.
    try {
        call(QStringLiteral("/member"));
        FAIL() << "no error";
    } catch (const StateError &e) {
        EXPECT_STREQ(e.what(),
                     "StateError: Tarnvale client not initialized. Call initialize() first and ensure it "
                     "completes successfully.");
    }
}

// Tests two limits, size and time. The first reply has 200 KiB of blanks before a valid object,
// and blanks are legal in JSON, so read in full it would decode with code 0. The format error
// shows that it was not.
TEST_F(ApiClientTest, BodiesThatAreTooLargeOrNeverEndDoNotHold)
{
    client->timings().maxBodyBytes = 64 * 1024;
    server.route("GET", "/v1/huge", rawReply(200, QByteArray(200 * 1024, ' ') + "{\"code\":0}", "application/json"));
    // The head promises more than ever comes; the connection stays open.
    server.route("GET", "/v1/endless", rawReply(200, "{\"code\":", "application/json").withHeader("Content-Length", "100000"));

    EXPECT_EQ(call(QStringLiteral("/huge")).message, QStringLiteral("Invalid response format from server"));

    RequestOptions options;
    // With repeats off, the time measured below belongs to a single attempt.
    options.retry = false;
    // Started without waiting for the end, since the test has to move the clock while the request
    // is open.
    Running<JsonResponse> run(client->requestJson(QStringLiteral("/endless"), QStringLiteral("GET"), options));
    // The count includes the earlier call to "/huge", so the second request is this one.
    ASSERT_TRUE(server.waitForRequests(2));
    // The condition is false on purpose: this just lets the event loop run for a while.
    waitUntil([] { return false; }, 50); // the head and the first bytes arrive
    // Stops one millisecond short of the limit, where the call must still be open. The single
    // millisecond added below has to end it with code 408, which pins the limit to 30 seconds.
    clock.advance(30s - 1ms);
    waitUntil([&] { return run.done(); }, 50);
    EXPECT_FALSE(run.done());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return run.done(); }));
    EXPECT_EQ(run.result().code, 408);
    EXPECT_EQ(elapsed(run.endedAt()), 30s);
}

} // namespace

// Sends the very call whose 401 ends the session when it carries the session's token. With a
// bearer of its own, the same reply is just handed back to the caller.
TEST_F(ApiClientTest, ACallWithItsOwnTokenStaysOutsideTheSession)
{
    server.route("POST", "/v1/member", reply(401, Json{{"code", 401}, {"message", "Unauthorized"}}));
    int unauthorized = 0;
    client->onUnauthorized = [&] { ++unauthorized; };
    client->setToken(QStringLiteral("tok-session"));
    // Taken after setToken, because a change of token ends the scope before it.
    const Epoch::Ticket scope = client->scope();

    RequestOptions options;
    options.requiresAuth = true;
    options.bearer = QStringLiteral("tok-candidate");
    const JsonResponse answer = call("/member", "POST", options);
    EXPECT_EQ(answer.code, 401);
    EXPECT_FALSE(answer.scopeEnded);
    ASSERT_EQ(server.requestCount(), 1);
    const auto sent = ownHeaders(server.requests().back());
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::pair<QByteArray, QByteArray>{"authorization", "Bearer tok-candidate"}),
              sent.end());
    // Another account's refusal says nothing about the session: no prompt, same scope and token.
    EXPECT_EQ(unauthorized, 0);
    EXPECT_TRUE(scope.isCurrent());
    EXPECT_EQ(client->token(), QStringLiteral("tok-session"));

    // Without a token of the session a call with its own still goes.
    client->setToken(std::nullopt);
    // The gate for requiresAuth accepts the call's own bearer. The code alone would not show this,
    // since the gate also answers 401; the request count of 2 does.
    EXPECT_EQ(call("/member", "POST", options).code, 401);
    EXPECT_EQ(server.requestCount(), 2);
}

// The server holds its replies until the token has changed, then releases them into a scope that
// is over. Each waiting call, the joined one included, must end with scopeEnded, a code other than
// 0 and no data, although the reply itself was a success.
TEST_F(ApiClientTest, AReplyThatLandsAfterItsScopeEndedIsDroppedUnread)
{
    TestReply held = reply(200, kOk);
    held.hold = true;
    server.route("GET", "/v1/member", held);
    server.route("GET", "/v1/bonus", held);
    client->setToken(QStringLiteral("tok-a"));
    RequestOptions options;
    options.requiresAuth = true;
    // One reply waits on its own request; "/bonus" is a kept key whose background read owns an
    // entry, so a second call joins it.
    RequestOptions owner = options;
    owner.background = true;
    Running<JsonResponse> own(client->requestJson("/member", "GET", options));
    Running<JsonResponse> first(client->requestJson("/bonus", "GET", owner));
    ASSERT_TRUE(server.waitForHeld(2));
    Running<JsonResponse> joined(client->requestJson("/bonus", "GET", options));
    // Still two, so the joined call sent no request of its own.
    ASSERT_EQ(server.requestCount(), 2);
    // The new token ends the old scope. This has to come before releaseAll(), or the replies would
    // arrive as ordinary successes.
    client->setToken(QStringLiteral("tok-b"));
    server.releaseAll();
    for (const Running<JsonResponse> *run : {&own, &first, &joined}) {
        drive(*run);
        const JsonResponse answer = run->result();
        EXPECT_TRUE(answer.scopeEnded);
        EXPECT_NE(answer.code, 0);
        EXPECT_FALSE(answer.data);
    }

    // The new scope's own call answers as usual.
    server.route("GET", "/v1/member", reply(200, kOk));
    // The same path and options succeed now, because the call starts within the current scope and
    // its route no longer holds the reply.
    const JsonResponse fresh = call("/member", "GET", options);
    EXPECT_EQ(fresh.code, 0);
    EXPECT_FALSE(fresh.scopeEnded);
}
