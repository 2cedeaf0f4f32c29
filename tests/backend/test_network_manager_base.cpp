// The network manager's base: the explicit endpoint, the remembered endpoint, the key-record
// check and probe, the failure record and the discovery log.
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/log.h"
#include "test_api_client_fixture.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

// The preference key is written out because the tests store seeds under it directly. If the
// manager used another key, the restore test would find nothing.
const QString kEndpointKey = QStringLiteral("brenmoor.tarnvale.v1.api_endpoint_encoded");
const QString kMalformed = QStringLiteral("Rejected malformed Tarnvale API endpoint");
const QString kInsecure =
    QStringLiteral("Rejected insecure Tarnvale API endpoint; HTTPS is required outside local debug development");

// Works on the manager inside the fixture's client. It is fetched anew on each call, so it stays
// right after freshClient() in the endpoint table.
class NetworkManagerBaseTest : public ApiClientFixture {
protected:
    NetworkManager &manager() { return client->networkManager(); }
    void setExplicit(const QString &text)
    {
        // Takes the current settings and changes one field, so that whatever else the fixture has
        // configured stays in force.
        DiscoverySettings settings = manager().settings();
        settings.explicitEndpoint = text;
        manager().setSettings(settings);
    }
};

TEST_F(NetworkManagerBaseTest, ExplicitEndpointIsCheckedAndRestored)
{
    struct Case {
        QString setting;
        // No value means the setting is refused; the same field then also gives the expected base
        // URL and network status.
        std::optional<QString> endpoint;
        QString logged; // empty: nothing logged
    };
    const std::vector<Case> cases = {
        {"https://api.example.com/", "https://api.example.com/v1", ""},
        {"https://api.example.com/v1", "https://api.example.com/v1", ""},
        {"  https://api.example.com/base  ", "https://api.example.com/base/v1", ""},
        {"https://api.example.com:8443", "https://api.example.com:8443/v1", ""},
        {"http://api.example.com", std::nullopt, kInsecure},
        {"http://localhost:8080", std::nullopt, kInsecure},
        {"http://127.0.0.1/v1", std::nullopt, kInsecure},
        {"api.example.com", std::nullopt, kMalformed},
        {"https://api.example.com/?debug=1", std::nullopt, kMalformed},
        {"https://api.example.com/#top", std::nullopt, kMalformed},
        {"https://user:pw@api.example.com", std::nullopt, kMalformed},
        {"https://", std::nullopt, kMalformed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        freshClient();
        // Clears the base URL, so that the value checked after restoreEndpoint() can only come
        // from the setting.
        manager().setBaseUrlForTesting(std::nullopt);
        setExplicit(c.setting);
        // Watches from before the first call, so the single signal expected below also shows that
        // resolving alone publishes nothing.
        QSignalSpy published(&manager(), &NetworkManager::statusChanged);
        LogCapture log;
        EXPECT_EQ(manager().resolveExplicitEndpoint(), c.endpoint);
        // Compared before restoreEndpoint() runs, so that only the lines logged while resolving
        // are counted.
        EXPECT_EQ(log.messages(QStringLiteral("NetworkManager")),
                  c.logged.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.logged});
        // A refused setting still counts as set.
        EXPECT_TRUE(manager().hasExplicitSetting());

        manager().restoreEndpoint();
        EXPECT_EQ(manager().baseUrl(), c.endpoint);
        EXPECT_EQ(manager().isOffline(), !c.endpoint.has_value());
        ASSERT_EQ(published.count(), 1);
        EXPECT_EQ(published.at(0).at(0).value<NetworkStatus>(), c.endpoint ? NetworkStatus::connected : NetworkStatus::offline);
    }
}

TEST_F(NetworkManagerBaseTest, RememberedEndpointIsRestoredFromItsSeed)
{
    // An explicit setting would decide the endpoint itself, so it is emptied to let the remembered
    // one come into play.
    setExplicit(QString());
    auto prefs = std::shared_ptr<PreferencesStore>(PreferencesStore::openInMemory());
    manager().setPreferences(prefs);

    // Nothing remembered: nothing changes, nothing is published.
    manager().setBaseUrlForTesting(std::nullopt);
    QSignalSpy published(&manager(), &NetworkManager::statusChanged);
    awaitTask(manager().loadPersistedEndpoint());
    EXPECT_FALSE(manager().baseUrl().has_value());
    // An empty stored text is treated like an absent one.
    prefs->setString(kEndpointKey, QString());
    manager().restoreEndpoint();
    EXPECT_FALSE(manager().baseUrl().has_value());
    EXPECT_EQ(published.count(), 0);

    const QString seed = QStringLiteral("YWJj");
    // The expected value comes from the manager's own conversion. What is tested is that loading a
    // stored seed leads to the same endpoint and publishes it once as connected.
    const auto endpoint = manager().endpointFromSeed(seed);
    ASSERT_TRUE(endpoint.has_value());
    prefs->setString(kEndpointKey, seed);
    awaitTask(manager().loadPersistedEndpoint());
    EXPECT_EQ(manager().baseUrl(), endpoint);
    ASSERT_EQ(published.count(), 1);
    EXPECT_EQ(published.at(0).at(0).value<NetworkStatus>(), NetworkStatus::connected);

    // A stored seed that decodes to something other than a host label ("evil.example/",
    // "a b") would move the host elsewhere: it is not restored.
    for (const QString &bad : {QStringLiteral("ZXZpbC5leGFtcGxlLw=="), QStringLiteral("YSBi")}) {
        SCOPED_TRACE(bad.toStdString());
        // The conversion itself does give an endpoint for these seeds. The refusal therefore
        // belongs to the loading step, and the conversion must not be relied on to filter them.
        ASSERT_TRUE(manager().endpointFromSeed(bad).has_value());
        // Without this the endpoint restored earlier would still be in place and hide the outcome.
        manager().setBaseUrlForTesting(std::nullopt);
        prefs->setString(kEndpointKey, bad);
        awaitTask(manager().loadPersistedEndpoint());
        EXPECT_FALSE(manager().baseUrl().has_value());
    }
}

TEST(KeyRecord, WellFormedReplies)
{
    // The one valid record. Each row below is this record, with at most one thing changed, so a
    // failure points at a single rule.
    const Json good = {{"code", 0}, {"message", ""}, {"data", {{"id", "k1"}, {"key", "AAAA"}}}};
    auto with = [&](const char *member, const Json &value) {
        Json copy = good;
        copy[member] = value;
        return copy;
    };
    // Changes a member inside "data"; the helper above reaches only the top level.
    auto withData = [&](const char *member, const Json &value) {
        Json copy = good;
        copy["data"][member] = value;
        return copy;
    };
    auto without = [&](const char *member) {
        Json copy = good;
        copy.erase(member);
        return copy;
    };
    struct Case {
        const char *name;
        int status;
        Json body;
        bool valid;
    };
    // Only status 200 with an integer code of 0 passes: 201, "0" and 0.0 are all refused. The
    // message may be empty but not null or absent. In "data" both id and key must be there and key
    // must not be null, while their type is free, as the id of 5 shows.
    const std::vector<Case> cases = {
        {"well formed", 200, good, true},
        {"id and key of any kind", 200, withData("id", 5), true},
        {"status 201", 201, good, false},
        {"message null", 200, with("message", nullptr), false},
        {"message absent", 200, without("message"), false},
        {"code as a text", 200, with("code", "0"), false},
        {"code 1", 200, with("code", 1), false},
        {"code as a real", 200, with("code", 0.0), false},
        {"code absent", 200, without("code"), false},
        {"data a list", 200, with("data", Json::array()), false},
        {"key null", 200, withData("key", nullptr), false},
        {"id absent", 200,
         [&] {
             // Erases inside "data", which the helper for removing members cannot do.
             Json j = good;
             j["data"].erase("id");
             return j;
         }(),
         false},
        {"not an object", 200, Json::array({good}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidKeyRecordResponse(c.status, c.body), c.valid);
    }
}

TEST_F(NetworkManagerBaseTest, ProbeAsksForTheKeyRecordWithinItsLimit)
{
    const Json good = {{"code", 0}, {"message", "ok"}, {"data", {{"id", "k1"}, {"key", "AAAA"}}}};
    struct Case {
        const char *name;
        TestReply answer;
        bool verified;
    };
    const std::vector<Case> cases = {
        {"key record", reply(200, good), true},
        {"status 201", reply(201, good), false},
        {"an error page", rawReply(200, "<html></html>", "text/html"), false},
        {"no answer in 10 s", reply(200, good).hanging(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/v1/ed25519.pub", c.answer);
        // The server keeps counting across the rows, so the wait is for one request more than
        // before.
        const int before = server.requestCount();
        // Started without being awaited, since the hanging row has to move the clock while the
        // probe is still under way.
        Running<bool> run(manager().probeEndpoint(base()));
        ASSERT_TRUE(server.waitForRequests(before + 1));
        // The probe must not carry the user's token, as the endpoint is not verified yet.
        EXPECT_TRUE(server.requests().back().header("Authorization").isEmpty());
        if (c.answer.hang) {
            // The test clock makes the limit exact: at 9.999 s the probe is still waiting, and the
            // last millisecond ends it as not verified. The wait of 50 in between gives a probe
            // that ends too early the chance to show itself.
            clock.advance(10s - 1ms);
            EXPECT_FALSE(waitUntil([&] { return run.done(); }, 50));
            clock.advance(1ms);
        }
        ASSERT_TRUE(waitUntil([&] { return run.done(); }));
        EXPECT_EQ(run.result(), c.verified);
    }
    // An address that cannot be parsed gives false like any other failed check, not an exception.
    EXPECT_FALSE(awaitTask(manager().probeEndpoint(QStringLiteral("not a url"))));
}

TEST_F(NetworkManagerBaseTest, ARefusedHandshakeOfTheProbeIsLoggedWithItsHost)
{
    TestCertificateAuthority stranger(QStringLiteral("Nobody trusts this"));
    // Its certificate comes from an authority that the client does not know, so the handshake
    // fails before the route below can answer.
    TestHttpsServer untrusted(stranger.localhostCertificate());
    untrusted.route("GET", "/v1/ed25519.pub", reply(200, Json::object()));
    EXPECT_FALSE(awaitTask(manager().probeEndpoint(untrusted.origin() + QStringLiteral("/v1"))));
    // Ends at the colon on purpose: the reason that follows is left out of the comparison, and so
    // is the time stamp in front of it.
    const QString refused = QStringLiteral("Endpoint check refused: TLS handshake failed (127.0.0.1:%1): ").arg(untrusted.port());
    const QStringList lines = manager().logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(refused); }))
        << qPrintable(lines.join('\n'));
}

// A gateway's 502 or 504 in place of the key record: the endpoint is given up, and the log says
// so and why.
TEST_F(NetworkManagerBaseTest, AProxysGatewayAnswerGivesTheEndpointUpWithItsReason)
{
    for (const int status : {502, 504}) {
        SCOPED_TRACE(status);
        server.route("GET", "/v1/ed25519.pub", rawReply(status, "<html>Bad Gateway</html>", "text/html"));
        // The result is the same false as for any other bad answer; just the log line tells a
        // gateway's answer apart.
        EXPECT_FALSE(awaitTask(manager().probeEndpoint(base())));
        // Names host, port and status. Since the log keeps its lines, the status is what stops the
        // line for 502 from satisfying the check for 504.
        const QString given =
            QStringLiteral("Endpoint given up: 127.0.0.1:%1 answered HTTP %2 from a proxy that could not reach the server")
                .arg(server.port())
                .arg(status);
        const QStringList lines = manager().logLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(given); }))
            << qPrintable(lines.join('\n'));
    }
}

TEST_F(NetworkManagerBaseTest, FailureRecordAndTheCappedLog)
{
    LogCapture log;
    client->recordFailure(DiscoveryFailureReason::noNetwork, QStringLiteral("Host not found: api.example"));
    EXPECT_EQ(client->lastFailure(),
              (DiscoveryFailure{DiscoveryFailureReason::noNetwork, QStringLiteral("Host not found: api.example")}));
    const QString expected =
        QStringLiteral("API call failure recorded: DiscoveryFailureReason.noNetwork - Host not found: api.example");
    // The captured message is the bare text, while the manager's own log puts a time stamp in
    // brackets before it.
    EXPECT_EQ(log.messages(QStringLiteral("NetworkManager")), std::vector<QString>{expected});
    const QString line = manager().logLines().back();
    // Reads the time again after the line was written. The two agree because the test clock moves
    // only when a test advances it.
    EXPECT_EQ(line, QLatin1Char('[') + Instant::nowLocal().toIso8601String() + QStringLiteral("] ") + expected);
    EXPECT_EQ(client->lastFailure()->toString(),
              QStringLiteral("DiscoveryFailure(reason: DiscoveryFailureReason.noNetwork, detail: Host not found: api.example)"));
    client->clearLastFailure();
    EXPECT_FALSE(client->lastFailure().has_value());

    for (int i = 0; i < 505; ++i)
        manager().log(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(manager().logLines().size(), 500);
    EXPECT_TRUE(manager().logLines().front().endsWith(QStringLiteral("] line 5")));
    EXPECT_TRUE(manager().logLines().back().endsWith(QStringLiteral("] line 504")));
}

} // namespace
