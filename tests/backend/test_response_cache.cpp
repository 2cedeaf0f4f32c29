// The response cache and the start-up window: joining identical requests, freshness, token
// scoping, write invalidation, abandoned entries and the gate's time limit.
#include "test_api_client_fixture.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

// Drives a client against a local HTTPS server under a clock that moves only by hand, and judges
// caching mostly by how many requests reach the server. A case usually takes a fresh client, notes
// the request count, opens the start-up window with beginStartup, lets held requests go with
// openStartupGate, and compares the count afterwards. The server outlives the clients, so its
// counts are read as differences. Further tests look straight at the cache map, the abandoned keys
// and the generation number.
const Json kOk = {{"code", 0}, {"message", "ok"}, {"data", {{"id", 7}}}};

class ResponseCacheTest : public ApiClientFixture {
protected:
    // Waits for the reply before returning, so a request held at the gate must not be sent through
    // it while the clock stands still. Tests that need overlapping requests keep the tasks in
    // Running instead.
    JsonResponse call(const QString &path, RequestOptions options = {}, const QString &method = QStringLiteral("GET"))
    {
        return awaitTask(client->requestJson(path, method, std::move(options)));
    }
    static RequestOptions authed()
    {
        RequestOptions options;
        options.requiresAuth = true;
        return options;
    }
};

// The key is the upper-cased method, a space and the path, so "get" with "/member" gives "GET
// /member". It holds neither body nor query: {"plan": 1} or "?zone=eu" gives no key, as different
// requests would otherwise share one entry. An empty object counts as no body.
TEST(CacheKey, OnlyTheSevenKeysWithoutABody)
{
    struct Case {
        const char *method;
        const char *path;
        std::optional<Json> body;
        // Empty when the request has no key of its own.
        std::optional<QString> key;
    };
    const std::vector<Case> cases = {
        {"GET", "/member", std::nullopt, QStringLiteral("GET /member")},
        {"get", "/member", std::nullopt, QStringLiteral("GET /member")},
        {"POST", "/public/product", Json::object(), QStringLiteral("POST /public/product")},
        {"POST", "/public/product", Json{{"plan", 1}}, std::nullopt},
        {"GET", "/public/server?zone=eu", std::nullopt, std::nullopt},
        {"POST", "/member", std::nullopt, std::nullopt},
        {"GET", "/ed25519.pub", std::nullopt, QStringLiteral("GET /ed25519.pub")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(ApiClient::cacheKeyFor(QString::fromLatin1(c.method), QString::fromLatin1(c.path), c.body), c.key);
    }
}

TEST_F(ResponseCacheTest, IdenticalRequestsInTheWindowShareOneRequest)
{
    struct Case {
        const char *name;
        Json answer;
        int requestsAfterAFourth; // a failure code is handed to the joiners but not kept
    };
    for (const Case &c : {Case{"success", kOk, 1}, Case{"code 500", Json{{"code", 500}, {"message", "boom"}}, 2}}) {
        SCOPED_TRACE(c.name);
        // Without a new client, the entry kept by the success case would answer the failure case.
        freshClient();
        const int before = server.requestCount();
        server.route("GET", "/v1/member", reply(200, c.answer));
        client->setToken(QStringLiteral("tok"));
        client->beginStartup();
        std::vector<Running<JsonResponse>> runs;
        for (int i = 0; i < 3; ++i)
            runs.emplace_back(client->requestJson(QStringLiteral("/member"), QStringLiteral("GET"), authed()));
        // The condition is never true, so this spends the full 50 ms and gives a request that
        // slipped past the gate time to reach the server before the count is checked.
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(server.requestCount(), before); // held at the gate
        client->openStartupGate();
        for (auto &run : runs) {
            ASSERT_TRUE(waitUntil([&] { return run.done(); }));
            EXPECT_EQ(run.result().code, c.answer["code"].get<int>());
            EXPECT_EQ(run.result().message, QString::fromStdString(c.answer["message"].get<std::string>()));
        }
        EXPECT_EQ(server.requestCount() - before, 1);
        // A success is answered from the entry and the count stays at 1; code 500 left no entry,
        // so this call makes it 2.
        call(QStringLiteral("/member"), authed());
        EXPECT_EQ(server.requestCount() - before, c.requestsAfterAFourth);
    }
}

TEST_F(ResponseCacheTest, EntriesStayFreshFor30SecondsUnderTheirToken)
{
    struct Case {
        const char *name;
        Millis age;
        bool otherToken;
        // Counts the first call too: 1 means the second was answered from the entry, 2 that it
        // went out again.
        int requests;
    };
    const std::vector<Case> cases = {
        {"exactly 30 s old", 30s, false, 1},
        {"31 s old", 31s, false, 2},
        {"1 s old, token changed", 1s, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshClient();
        const int before = server.requestCount();
        server.route("GET", "/v1/member", reply(200, kOk));
        client->setToken(QStringLiteral("tok"));
        client->beginStartup();
        // The gate has to open before the call, which blocks until its reply is there.
        client->openStartupGate();
        ASSERT_EQ(call(QStringLiteral("/member"), authed()).code, 0);
        client->endStartup(); // outside the window entries made in it are still used
        clock.advance(c.age);
        if (c.otherToken)
            client->setToken(QStringLiteral("other"));
        // Both routes to an answer give the same code and data, so only the request count below
        // tells them apart.
        const auto again = call(QStringLiteral("/member"), authed());
        EXPECT_EQ(again.code, 0);
        EXPECT_EQ(again.data, kOk["data"]);
        EXPECT_EQ(server.requestCount() - before, c.requests);
    }
}

TEST_F(ResponseCacheTest, AWriteEndsTheWindowAndDropsUserScopedEntries)
{
    server.route("*", "/v1/order", reply(200, kOk));
    server.route("*", "/v1/wallet", reply(200, kOk));
    struct Case {
        const char *method;
        const char *path;
        bool endsWindow;
    };
    for (const Case &c : {Case{"GET", "/wallet", false}, Case{"POST", "/order", true}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        freshClient();
        client->beginStartup();
        // Entries are put in by hand, so all seven keys are present without a request for each of
        // them.
        for (const auto &[key, section] : ApiClient::cacheKeySections())
            client->responseCacheForUpdate()[key] = ResponseCacheEntry::completed(key, std::nullopt, kOk);
        // Read after the fill, so the later comparison covers the call alone.
        const auto generation = client->cacheGeneration();
        RequestOptions options;
        if (QLatin1String(c.method) == QLatin1String("POST"))
            options.body = Json{{"plan", 1}};
        ASSERT_EQ(call(QString::fromLatin1(c.path), options, QString::fromLatin1(c.method)).code, 0);
        EXPECT_EQ(client->isStartupPending(), !c.endsWindow);
        std::vector<QString> kept;
        for (const auto &[key, entry] : client->responseCache())
            kept.push_back(key);
        if (c.endsWindow) {
            // The comparison depends on order, so the names stand in the order in which the map
            // yields them. Four of the seven entries are gone.
            EXPECT_EQ(kept, (std::vector<QString>{"GET /ed25519.pub", "GET /public/server", "POST /public/product"}));
            EXPECT_EQ(client->cacheGeneration(), generation + 1);
        } else {
            EXPECT_EQ(kept.size(), 7u);
        }
    }
}

TEST_F(ResponseCacheTest, AKeyAbandonedOnThisBaseUrlGetsASingleAttempt)
{
    // A second server has another origin, which makes a different base URL with the same path.
    TestHttpsServer other;
    server.route("GET", "/v1/bonus", reply(200, kOk).hanging());
    other.route("GET", "/v1/bonus", reply(200, kOk).hanging());
    struct Case {
        const char *name;
        bool sameBase;
        int attempts;
    };
    for (const Case &c : {Case{"same base URL", true, 1}, Case{"another base URL", false, 2}}) {
        SCOPED_TRACE(c.name);
        freshClient();
        client->beginStartup();
        client->openStartupGate();
        RequestOptions first;
        first.cacheable = true;
        // With no repeats the owner times out after one attempt, which marks the key as abandoned
        // on the current base URL.
        first.maxRetries = 0;
        const int ownerBefore = server.requestCount();
        Running<JsonResponse> owner(client->requestJson(QStringLiteral("/bonus"), QStringLiteral("GET"), first));
        timeOutHangingAttempts(owner, server, ownerBefore, 1, 8s);
        ASSERT_EQ(owner.result().code, 408);
        ASSERT_EQ(client->abandonedOn().count(QStringLiteral("GET /bonus")), 1u);
        EXPECT_EQ(client->abandonedOn().at(QStringLiteral("GET /bonus")), base());
        // With no entry left behind, the later request has nothing to join and must go out itself.
        EXPECT_EQ(client->responseCache().count(QStringLiteral("GET /bonus")), 0u);

        TestHttpsServer &target = c.sameBase ? server : other;
        client->networkManager().setBaseUrlForTesting(target.origin() + QStringLiteral("/v1"));
        const int before = target.requestCount();
        RequestOptions later;
        // maxRetries stays unset so that the default applies: one repeat for a cacheable request,
        // hence 2 attempts, but none where the key was abandoned, hence 1.
        later.cacheable = true;
        Running<JsonResponse> run(client->requestJson(QStringLiteral("/bonus"), QStringLiteral("GET"), later));
        timeOutHangingAttempts(run, target, before, c.attempts, 8s);
        EXPECT_EQ(run.result().code, 408);
        EXPECT_EQ(target.requestCount() - before, c.attempts);
    }
}

TEST_F(ResponseCacheTest, TheGateHoldsAtMostUntilTheWindowEnds)
{
    client->beginStartup();
    Running<bool> held(ended(client->awaitStartupGate()));
    // One millisecond short of the 60 s limit the waiter is still held; the next millisecond frees
    // it.
    clock.advance(60s - 1ms);
    EXPECT_FALSE(held.done());
    clock.advance(1ms);
    EXPECT_TRUE(held.done());

    client->beginStartup();
    Running<bool> released(ended(client->awaitStartupGate()));
    client->beginStartup(); // a new cycle lets the old one's waiters go
    EXPECT_TRUE(released.done());

    // The limit counts from the last beginStartup, so at 61 s it has already passed when this
    // waiter arrives.
    clock.advance(61s);
    Running<bool> late(ended(client->awaitStartupGate()));
    EXPECT_TRUE(late.done()); // at once, the gate never opened
    // Passing the limit frees waiters but does not end the start-up itself.
    EXPECT_TRUE(client->isStartupPending());
}

} // namespace
