// The start-up batch: its body, the pre-filled cache, the key-record verdict and the memory of
// endpoints without the batch route.
#include "test_api_client_fixture.h"

#include "core/log.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

// The preference holds a JSON object that maps a base URL to the time its entry ends, in
// milliseconds since the epoch.
const QString kMemoryKey = QStringLiteral("brenmoor.tarnvale.v1.bootstrap_unsupported");

// The wrapper of a successful answer. The batch reply uses it twice: around the whole reply and
// again around the body of each section.
Json envelope(const Json &data) { return Json{{"code", 0}, {"message", "ok"}, {"data", data}}; }

// A key record that passes the check. It serves both as the ed25519_pub section of the batch and
// as the answer of the separate GET.
Json keyRecordBody() { return envelope(Json{{"id", "k1"}, {"key", "MCowBQYDK2VwAyEA"}}); }

// A section for every requested name, each with status 200, except those in `statuses`.
TestHttpsServer::Handler servedBatch(std::map<std::string, int> statuses = {}, std::optional<Json> keyBody = {})
{
    // The arguments are captured by value, as the handler is called long after servedBatch() has
    // returned.
    return [statuses, keyBody](const TestRequest &request) {
        Json sections = Json::object();
        const Json asked = request.json();
        // Answers just the names that were asked for, so the number of cached keys tells how many
        // sections the client requested.
        for (const auto &name : asked["sections"]) {
            const std::string section = name.get<std::string>();
            const auto status = statuses.find(section);
            Json body = section == "ed25519_pub" ? keyBody.value_or(keyRecordBody()) : envelope(Json{{"section", section}});
            // A failing section carries its status twice and has no data: {"member", 401} gives
            // status 401 with a body of code 401, while the reply around it stays 200.
            if (status != statuses.end() && status->second != 200)
                body = Json{{"code", status->second}, {"message", "no"}};
            sections[section] = Json{{"status", status == statuses.end() ? 200 : status->second}, {"body", body}};
        }
        return reply(200, envelope(Json{{"sections", sections}}));
    };
}

// Runs the client's start-up batch against the test server. runBatch() gives the verdict,
// cachedKeys() shows which answers the batch put into the response cache, and otherRequests()
// shows what was fetched separately instead.
class BootstrapTest : public ApiClientFixture {
protected:
    NetworkManager &manager() { return client->networkManager(); }
    std::shared_ptr<PreferencesStore> prefs() { return manager().preferences(); }
    // Fits routes that answer by themselves. A test that has to act while the batch is under way,
    // with held or hanging replies, creates the Running itself and drives it later.
    BootstrapResult runBatch(bool verify)
    {
        Running<BootstrapResult> batch(client->bootstrap(verify));
        drive(batch);
        return batch.result();
    }
    // Keys are a method and a path without the version prefix: the request GET /v1/public/server
    // is cached as "GET /public/server".
    std::set<QString> cachedKeys() const
    {
        std::set<QString> keys;
        for (const auto &[key, entry] : client->responseCache())
            keys.insert(key);
        return keys;
    }
    // Paths requested other than the batch, once the warm-ups have had a moment.
    QStringList otherRequests()
    {
        // The condition is never true, so this uses up its whole limit and lets requests already
        // under way reach the server.
        waitUntil([] { return false; }, 50);
        QStringList paths;
        for (const auto &request : server.requests()) {
            if (request.path != QLatin1String("/v1/bootstrap"))
                paths << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        }
        return paths;
    }
};

TEST_F(BootstrapTest, BodyListsTheSectionsForTokenAndVerification)
{
    // The token adds the four user sections and verification adds the key record in front. JSON
    // arrays compare element by element, so the order matters too.
    struct Case {
        bool token, verify;
        Json sections;
    } cases[] = {
        {true, true, {"ed25519_pub", "user", "member", "bonus", "notices_unread", "product", "server"}},
        {true, false, {"user", "member", "bonus", "notices_unread", "product", "server"}},
        {false, true, {"ed25519_pub", "product", "server"}},
        {false, false, {"product", "server"}},
    };
    for (const auto &c : cases) {
        freshClient();
        server.route("POST", "/v1/bootstrap", servedBatch());
        // The server is shared by the cases, so requests are counted as a difference.
        const int before = server.requestCount();
        // Has to come before the batch, because the token decides which sections are asked for.
        if (c.token)
            client->setToken(QStringLiteral("tok"));
        EXPECT_TRUE(runBatch(c.verify).endpointVerified);
        ASSERT_EQ(server.requestCount(), before + 1);
        const TestRequest &sent = server.requests().back();
        EXPECT_EQ(sent.json(), (Json{{"sections", c.sections}, {"product", Json::object()}}));
        EXPECT_EQ(sent.header("Authorization"), c.token ? QByteArray("Bearer tok") : QByteArray());
        // Every section answered, so every key is served from the cache and nothing else is sent.
        EXPECT_EQ(cachedKeys().size(), c.sections.size());
        EXPECT_EQ(server.requestCount(), before + 1);
    }
}

TEST_F(BootstrapTest, UnauthorizedMemberSectionIsWarmedUpOnItsOwn)
{
    client->setToken(QStringLiteral("tok"));
    // The batch as a whole succeeds; only this one section is refused.
    server.route("POST", "/v1/bootstrap", servedBatch({{"member", 401}}));
    server.route("GET", "/v1/member", reply(200, envelope(Json{{"section", "member"}})));
    EXPECT_TRUE(runBatch(false).endpointVerified);
    EXPECT_EQ(cachedKeys().count(QStringLiteral("POST /user")), 1u);
    EXPECT_EQ(cachedKeys().count(QStringLiteral("GET /public/server")), 1u);
    // The sections that did answer are not fetched a second time.
    EXPECT_EQ(otherRequests(), QStringList{QStringLiteral("GET /v1/member")});
    EXPECT_EQ(server.requestsTo("/v1/member").front().header("Authorization"), "Bearer tok");
}

TEST_F(BootstrapTest, TokenChangeDuringTheBatchKeepsUserSectionsOut)
{
    client->setToken(QStringLiteral("tok"));
    // Wraps the normal handler so that its finished reply is kept back until releaseAll().
    server.route("POST", "/v1/bootstrap", [handler = servedBatch()](const TestRequest &r) { return handler(r).held(); });
    Running<BootstrapResult> batch(client->bootstrap(false));
    // Makes sure the batch has left with the first token before the token changes.
    ASSERT_TRUE(server.waitForHeld(1));
    client->setToken(QStringLiteral("other"));
    server.releaseAll();
    drive(batch);
    // All six sections answered, but user, member, bonus and notices_unread belong to the earlier
    // token. Only the two public ones may enter the cache.
    EXPECT_EQ(cachedKeys(), (std::set<QString>{QStringLiteral("POST /public/product"), QStringLiteral("GET /public/server")}));
}

TEST_F(BootstrapTest, KeyRecordChecksOfTheBatch)
{
    // Differs from keyRecordBody() in its null message and in its id and key texts. Code 0 alone
    // does not make a record valid.
    const Json invalidKey = Json{{"code", 0}, {"message", nullptr}, {"data", {{"id", "k"}, {"key", "v"}}}};
    struct Case {
        const char *name;
        bool batchAnswers; // false: the batch hangs until its time-out
        // The endpoint is first marked as giving no answer to the batch, so the run under test
        // skips the batch and goes straight to the key record.
        bool endpointWithoutBatch;
        // Without a value, servedBatch() puts the valid record in.
        std::optional<Json> batchKey;
        bool keyRecordServes; // the separate GET "/ed25519.pub" answers well (else hangs)
        int keyRecordLimitMs; // 0: no separate fetch expected
        bool verified;
    } cases[] = {
        {"valid section", true, false, std::nullopt, false, 0, true},
        {"invalid section, good fetch", true, false, invalidKey, true, 8000, true},
        {"invalid section, fetch hangs", true, false, invalidKey, false, 8000, false},
        {"no answer", false, false, std::nullopt, false, 4000, false},
        {"no answer earlier", true, true, std::nullopt, false, 8000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshClient();
        if (c.batchAnswers)
            server.route("POST", "/v1/bootstrap", servedBatch({}, c.batchKey));
        else
            server.route("POST", "/v1/bootstrap", reply(200, {}).hanging());
        if (c.endpointWithoutBatch) {
            // The process saw this endpoint give no answer to the batch before.
            server.route("POST", "/v1/bootstrap", reply(200, {}).hanging());
            Running<BootstrapResult> earlier(client->bootstrap(false));
            // Ends the one hanging attempt at its 8 s limit, which is what puts the endpoint on
            // the list checked below.
            timeOutHangingAttempts(earlier, server, server.requestCount(), 1, 8s);
            // The route answers again from here on, so a skipped batch can only be due to what the
            // client remembers.
            server.route("POST", "/v1/bootstrap", servedBatch({}, c.batchKey));
            ASSERT_EQ(client->endpointsWithoutBatch().count(base()), 1u);
        }
        server.route("GET", "/v1/ed25519.pub", c.keyRecordServes ? reply(200, keyRecordBody()) : reply(200, {}).hanging());
        server.route("GET", "/v1/public/server", reply(200, envelope(Json::array())));
        const int batchesBefore = int(server.requestsTo("/v1/bootstrap").size());
        const int keyFetchesBefore = int(server.requestsTo("/v1/ed25519.pub").size());

        Running<BootstrapResult> batch(client->bootstrap(true));
        if (!c.batchAnswers) {
            // The clock may move only once the request is at the server; advanced earlier, the 8 s
            // could pass before the time-out was set.
            ASSERT_TRUE(waitUntil([&] { return int(server.requestsTo("/v1/bootstrap").size()) > batchesBefore; }));
            clock.advance(8s);
        }
        if (c.keyRecordLimitMs > 0 && !c.keyRecordServes) {
            // The limit of the key fetch runs from its own start. After an unanswered batch that
            // is 8 s plus 4 s, 12 s in all; where the batch answered or was skipped, the fetch
            // gets 8 s.
            ASSERT_TRUE(waitUntil([&] { return int(server.requestsTo("/v1/ed25519.pub").size()) > keyFetchesBefore; }));
            clock.advance(Millis(c.keyRecordLimitMs - 1));
            // A short real pause, so that a run ending one millisecond too early would be seen by
            // the next check.
            waitUntil([] { return false; }, 30);
            EXPECT_FALSE(batch.done());
            clock.advance(Millis(1));
        }
        drive(batch);
        EXPECT_EQ(batch.result().endpointVerified, c.verified);
        EXPECT_EQ(int(server.requestsTo("/v1/ed25519.pub").size()) - keyFetchesBefore, c.keyRecordLimitMs > 0 ? 1 : 0);
        // An endpoint already known to lack the batch is not asked again, even though verification
        // is requested.
        EXPECT_EQ(int(server.requestsTo("/v1/bootstrap").size()) - batchesBefore, c.endpointWithoutBatch ? 0 : 1);
        if (!c.verified) {
            EXPECT_TRUE(client->responseCache().empty()); // nothing from an unproven endpoint
        }
        if (!c.batchAnswers) {
            // Only the batch that ran into its time-out adds the endpoint here.
            EXPECT_EQ(client->endpointsWithoutBatch().count(base()), 1u);
        }
    }
}

TEST_F(BootstrapTest, MissingRouteIsRememberedForADay)
{
    // 404, 405, 501 and a successful reply without sections say that the route does not exist. A
    // busy code or a 500 may pass, so those must not switch the batch off for a day.
    struct Case {
        TestReply answer;
        bool remembered;
    } cases[] = {
        {reply(404, {{"code", 404}}), true},
        {reply(405, {{"code", 405}}), true},
        {reply(501, {{"code", 501}}), true},
        {reply(200, {{"code", 0}, {"message", "ok"}, {"data", Json::object()}}), true}, // served, but no sections
        {reply(200, {{"code", 1}, {"message", "busy"}}), false},
        {reply(500, {{"code", 500}}), false},
    };
    for (const auto &c : cases) {
        freshClient();
        server.route("POST", "/v1/bootstrap", c.answer);
        LogCapture log;
        // No verification was asked for, so the verdict is positive even though the batch failed.
        EXPECT_TRUE(runBatch(false).endpointVerified);
        const auto memory = manager().loadBootstrapMemory();
        EXPECT_EQ(memory.count(base()), c.remembered ? 1u : 0u) << c.answer.status;
        if (!c.remembered)
            continue;
        // 24 h are 86,400,000 ms. The comparison can be exact because the virtual clock does not
        // move during the run.
        EXPECT_EQ(memory.at(base()), clock.now().millisSinceEpoch() + 86'400'000);
        EXPECT_TRUE(log.contains(QStringLiteral("[Bootstrap] ") + base()
                                 + QStringLiteral(" has no bootstrap route - remembered for 24 h")));

        // The next start skips the batch and warms the keys up one by one (once this start's
        // own warm-ups have ended).
        otherRequests();
        const int batches = int(server.requestsTo("/v1/bootstrap").size());
        const int servers = int(server.requestsTo("/v1/public/server").size());
        runBatch(false);
        EXPECT_EQ(int(server.requestsTo("/v1/bootstrap").size()), batches);
        // The warm-ups are not part of the awaited batch, so their requests may arrive after it
        // has ended.
        EXPECT_TRUE(waitUntil([&] { return int(server.requestsTo("/v1/public/server").size()) > servers; }));
        // Leaves no stored entry behind for the next case.
        prefs()->remove(kMemoryKey);
    }
}

TEST_F(BootstrapTest, ABatchLostToADroppedConnectionIsTriedAgain)
{
    server.route("POST", "/v1/bootstrap", reply(200, {}).dropped());
    EXPECT_TRUE(runBatch(false).endpointVerified);
    // A reader: sent once more at once on a fresh pool, and then the endpoint is not written off.
    EXPECT_EQ(server.requestsTo("/v1/bootstrap").size(), 2u);
    // Neither the list kept by the client nor the stored day-long memory may name the endpoint, as
    // a lost connection says nothing about the route.
    EXPECT_TRUE(client->endpointsWithoutBatch().empty());
    EXPECT_TRUE(manager().loadBootstrapMemory().empty());

    server.route("POST", "/v1/bootstrap", servedBatch());
    EXPECT_TRUE(runBatch(false).endpointVerified);
    // Two requests from the first run and one from this one, which shows that the batch was not
    // skipped.
    EXPECT_EQ(server.requestsTo("/v1/bootstrap").size(), 3u);
    EXPECT_EQ(cachedKeys().size(), 2u); // product and server, from the batch

    // Cut in the middle of its body, the batch did get an answer: its status is known.
    freshClient();
    server.route("POST", "/v1/bootstrap", reply(404, {{"code", 404}}).closedMidReply());
    runBatch(false);
    // The status arrived, so this is no unanswered batch. It goes into the stored memory and not
    // onto the client's list.
    EXPECT_TRUE(client->endpointsWithoutBatch().empty());
    EXPECT_EQ(manager().loadBootstrapMemory().count(base()), 1u); // 404: no batch route
}

TEST_F(BootstrapTest, MemoryEntriesOutsideTheDayDoNotCount)
{
    const std::int64_t now = clock.now().millisSinceEpoch();
    // A second entry that ends one second from now. It must survive whatever happens to the first.
    const QString other = QStringLiteral("https://other.example/v1");
    // An entry counts while its end lies after now and at most 24 h ahead. Exactly 24 h still
    // counts, 30 h is more than a remember could have written, and an end equal to now is already
    // over.
    struct Case {
        std::int64_t until;
        bool counts;
        bool dropped; // removed at once, with its log line
    } cases[] = {
        {now + 86'400'000, true, false},
        {now + 30 * 3'600'000LL, false, true},
        {now, false, false}, // expired: kept until the next remember sweeps it
    };
    for (const auto &c : cases) {
        prefs()->setString(kMemoryKey,
                           QStringLiteral("{\"%1\": %2, \"%3\": %4}").arg(base()).arg(c.until).arg(other).arg(now + 1000));
        LogCapture log;
        // The question itself triggers the removal of the implausible entry.
        EXPECT_EQ(manager().isBootstrapUnsupported(base()), c.counts);
        // Gives the removal time to reach the preferences.
        waitUntil([] { return false; }, 10);
        // The expired entry is still listed here, since loading does not filter by time.
        EXPECT_EQ(manager().loadBootstrapMemory().count(base()), c.dropped ? 0u : 1u);
        EXPECT_EQ(log.contains(
                      QStringLiteral("[Bootstrap] Dropping a \"no bootstrap\" memory that ends implausibly far in the future")),
                  c.dropped);
        EXPECT_EQ(manager().loadBootstrapMemory().count(other), 1u);
    }
    // A remember sweeps the entries that no longer count.
    prefs()->setString(kMemoryKey, QStringLiteral("{\"%1\": %2, \"%3\": 1.5}").arg(other).arg(now - 1).arg(base()));
    // Of the two stored entries one ended a millisecond ago and the other has a fraction instead
    // of a whole number. Writing a new entry has to remove both.
    Running<bool> remembered(ended(manager().rememberBootstrapUnsupported(QStringLiteral("https://x.example/v1"))));
    drive(remembered);
    // Compares the whole map, so a leftover entry would fail the test as well.
    EXPECT_EQ(manager().loadBootstrapMemory(),
              (std::map<QString, std::int64_t>{{QStringLiteral("https://x.example/v1"), now + 86'400'000}}));

    // An array, text that is no JSON and an empty string all read as no memory at all rather than
    // as an error.
    for (const char *broken : {"[1, 2]", "not json", ""}) {
        prefs()->setString(kMemoryKey, QString::fromLatin1(broken));
        EXPECT_TRUE(manager().loadBootstrapMemory().empty()) << broken;
    }
    // The last entry forgotten removes the preference.
    prefs()->setString(kMemoryKey, QStringLiteral("{\"%1\": %2}").arg(base()).arg(now + 1000));
    // This was the only entry, and the key itself must go; an empty object must not stay behind.
    Running<bool> forgotten(ended(manager().forgetBootstrapUnsupported(base())));
    drive(forgotten);
    EXPECT_FALSE(prefs()->containsKey(kMemoryKey));
}

TEST_F(BootstrapTest, NoBaseUrlIsNoVerdict)
{
    manager().setBaseUrlForTesting(std::nullopt);
    // With no endpoint there is nothing to verify, so the verdict is negative without a single
    // request.
    EXPECT_FALSE(runBatch(true).endpointVerified);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace tv::test
