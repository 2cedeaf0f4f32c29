// A discovery run end to end against the served public sources.
#include "test_discovery_fixture.h"

#include "backend/shared_http_client.h"
#include "core/log.h"

namespace tv::test {
namespace {

// Holds the encoded seed of the endpoint, not its URL; restoreEndpoint() turns it back into a base
// URL.
const QString kEndpointKey = QStringLiteral("brenmoor.tarnvale.v1.api_endpoint_encoded");
// Number of launches so far. While the count including the current launch is below 20, discovery
// goes to the initial endpoint and leaves the public sources alone.
const QString kOpenCountKey = QStringLiteral("brenmoor.tarnvale.v1.app_open_count");
// Holds the seeds of the last list worth keeping, joined by line breaks.
const QString kPoolKey = QStringLiteral("brenmoor.tarnvale.v1.seed_pool_cache");

// Runs the real NetworkManager against served copies of its sources. Most tests check three things
// together: the base URL that won, how often each host was asked, and the order of the log lines,
// because a right result reached through the wrong requests is a failure too.
class DiscoveryTest : public DiscoveryFixture {
protected:
    // Requests to the trace page, the short link and the seed-file copies.
    int publicSourceRequests() const
    {
        int n = sources->countTo(DiscoverySources::traceHost) + sources->countTo(DiscoverySources::shortLinkHost)
            + sources->countTo(DiscoverySources::rawHost) + sources->countTo(DiscoverySources::cdnHost);
        // There are five mirrors, numbered 0 to 4.
        for (int i = 0; i < 5; ++i)
            n += sources->countTo(DiscoverySources::mirrorHost(i));
        return n;
    }
    // A launch past the first-use bypass, with the endpoint of `label` remembered.
    void rememberedLaunch(const QString &label, int earlierOpens = 19)
    {
        // The run adds one itself, so the default of 19 makes it the twentieth launch, the first
        // that is not bypassed.
        prefs->setInt(kOpenCountKey, earlierOpens);
        prefs->setString(kEndpointKey, seed(label));
        manager->restoreEndpoint();
        // An ASSERT in a helper leaves only the helper. The test goes on, but is marked as failed.
        ASSERT_EQ(manager->baseUrl(), endpoint(label));
    }
    std::vector<NetworkStatus> statuses;
    void recordStatuses()
    {
        // Has to be called before discover(), as changes made earlier are not recorded.
        QObject::connect(manager.get(), &NetworkManager::statusChanged, [this](NetworkStatus s) { statuses.push_back(s); });
    }
};

TEST_F(DiscoveryTest, ExplicitEndpointIsTheOnlyOneTried)
{
    // Both a bare host with a slash and a URL ending in /v1 are accepted forms. Plain http and a
    // query are refused; those two cases have a served endpoint, so only the form of the setting
    // can be the cause.
    struct Case {
        QString setting;
        bool served;
        std::optional<QString> baseUrl;
        std::optional<QString> failure;
    } cases[] = {
        {"https://api.seed-1.tarnvale.example/", true, endpoint("seed-1"), std::nullopt},
        {"https://api.seed-1.tarnvale.example/v1", false, std::nullopt,
         QStringLiteral("Configured Tarnvale API endpoint is unreachable")},
        {"http://api.seed-1.tarnvale.example", true, std::nullopt,
         QStringLiteral("Configured Tarnvale API endpoint is invalid or insecure")},
        {"https://api.seed-1.tarnvale.example/v1?x=1", true, std::nullopt,
         QStringLiteral("Configured Tarnvale API endpoint is invalid or insecure")},
    };
    // The public sources and the initial endpoint are up, so falling back to them would succeed
    // and show in the counts below.
    serveTraceAndShortLink();
    sources->serveKeyRecordOnHost(DiscoverySources::initialHost);
    for (const auto &c : cases) {
        // A manager per case, so neither a base URL nor a failure carries over.
        NetworkManager fresh;
        auto settings = DiscoverySources::settings();
        settings.explicitEndpoint = c.setting;
        fresh.setSettings(settings);
        fresh.setPreferences(PreferencesStore::openInMemory());
        fresh.setConnectivity(connectivity);
        if (c.served)
            sources->serveKeyRecord("seed-1");
        else
            sources->route(DiscoverySources::apiHost("seed-1"), "GET", DiscoverySources::keyRecordPath, reply(503, {}));
        const int before = sources->server().requestCount();
        run(fresh.discover());
        EXPECT_EQ(fresh.baseUrl(), c.baseUrl) << c.setting.toStdString();
        EXPECT_EQ(fresh.isOffline(), !c.baseUrl.has_value());
        EXPECT_EQ(fresh.lastFailure() ? fresh.lastFailure()->detail : std::nullopt, c.failure);
        EXPECT_FALSE(fresh.isDiscovering());
        const int sent = sources->server().requestCount() - before;
        // An invalid setting is refused before anything is sent. A valid one gets exactly one
        // probe, whether or not it succeeds.
        EXPECT_EQ(sent, c.failure && c.failure->contains(QLatin1String("invalid")) ? 0 : 1) << c.setting.toStdString();
    }
    // Holds for the unreachable case as well: a configured endpoint that fails is not replaced by
    // another one.
    EXPECT_EQ(publicSourceRequests(), 0);
    EXPECT_EQ(sources->countTo(DiscoverySources::initialHost), 0);
}

TEST_F(DiscoveryTest, FirstLaunchUsesTheInitialEndpointAndNoPublicSource)
{
    recordStatuses();
    // Everything below is served and would answer, so a count of zero shows that the run chose not
    // to ask.
    serveTraceAndShortLink();
    sources->serveSeedFile({seed("seed-1")});
    sources->serveKeyRecordOnHost(DiscoverySources::initialHost);
    sources->serveKeyRecord("edge-a");
    run(manager->discover());

    EXPECT_EQ(manager->baseUrl(), QStringLiteral("https://api.tarnvale.example/v1"));
    EXPECT_FALSE(manager->isOffline());
    EXPECT_EQ(prefs->getInt(kOpenCountKey), 1);
    EXPECT_FALSE(prefs->containsKey(kEndpointKey)); // the initial endpoint is not remembered
    // The bypass is not blind: the initial endpoint has to serve its key record first.
    EXPECT_EQ(sources->countTo(DiscoverySources::initialHost, DiscoverySources::keyRecordPath), 1);
    EXPECT_EQ(publicSourceRequests(), 0);
    EXPECT_EQ(probesOf("edge-a"), 0);
    EXPECT_EQ(statuses, (std::vector<NetworkStatus>{NetworkStatus::discovering, NetworkStatus::connected}));
    EXPECT_TRUE(loggedInOrder({QStringLiteral("========== Starting Endpoint Discovery =========="),
                               QStringLiteral("App open count: 1 (bypass threshold: 20)"),
                               QStringLiteral("Bypassing endpoint discovery for first-time user experience"),
                               QStringLiteral("Using initial endpoint: https://api.tarnvale.example/v1"),
                               QStringLiteral("========== Discovery Bypassed (Initial Endpoint Verified) ==========")}));

    // The counter rises once per process; a second run here is a re-run.
    run(manager->discover());
    // Only the first run of a process counts as a launch, so the second one leaves the number at
    // 1.
    EXPECT_EQ(prefs->getInt(kOpenCountKey), 1);
    EXPECT_TRUE(logged(QStringLiteral("Re-run of discovery in a live process - dropping pooled connections")));
}

TEST_F(DiscoveryTest, CachedFirstProbeWinsWithOneRequest)
{
    // Far past the bypass, so the cached endpoint wins because it answers and not because the
    // launch is an early one.
    rememberedLaunch("seed-2", 40);
    serveTraceAndShortLink();
    sources->serveKeyRecord("seed-2");
    int probed = 0;
    // A probe given by the caller takes the place of the manager's own key record request. It
    // accepts only seed-2, so a run that probed another endpoint would not end here.
    run(manager->discover([&probed](QString endpoint) -> QCoro::Task<bool> {
        ++probed;
        co_return endpoint == DiscoverySources::endpointFor(QStringLiteral("seed-2"));
    }));
    EXPECT_EQ(probed, 1);
    EXPECT_EQ(manager->baseUrl(), endpoint("seed-2"));
    EXPECT_EQ(sources->server().requestCount(), 0); // the caller's probe was the only request
    EXPECT_TRUE(
        loggedInOrder({QStringLiteral("[Cached-first] Asking the cached endpoint before any signpost: ") + endpoint("seed-2"),
                       QStringLiteral("[Cached-first] SUCCESS - cached endpoint answered the start-up request"),
                       QStringLiteral("========== Discovery Complete (Cached endpoint first) ==========")}));
    // The probe answered at once, so the delay before the fallback check had not run out.
    EXPECT_FALSE(logged(QStringLiteral("[Cached-first] Cached endpoint is slow, pre-verifying the fallback list in parallel")));
    // Success schedules the daily pool refresh.
    clock.advance(Millis(10000));
    EXPECT_TRUE(waitUntil([&] { return sources->countTo(DiscoverySources::shortLinkHost) == 1; }));
}

TEST_F(DiscoveryTest, SlowCachedProbeStartsTheFallbackCheckAfterOneAndAHalfSeconds)
{
    // Either way the fallback check starts at 1.5 s. What differs is whether its result is used: a
    // late good answer of the cached endpoint still wins over it.
    struct Case {
        bool cachedAnswers;
    } cases[] = {{true}, {false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cachedAnswers);
        NetworkManager fresh;
        fresh.setSettings(DiscoverySources::settings());
        auto store = std::shared_ptr<PreferencesStore>(PreferencesStore::openInMemory());
        // The open count is left unset, so this counts as a first launch. When the cached endpoint
        // fails, the run therefore tries the initial endpoint next.
        store->setString(kEndpointKey, seed("seed-3"));
        fresh.setPreferences(store);
        fresh.setConnectivity(connectivity);
        fresh.restoreEndpoint();
        sources->serveKeyRecord("edge-b");
        // Only the cached-first probe is slow; step 6 asks again and gets its answer at once.
        const TestReply answer = c.cachedAnswers ? keyRecordReply() : reply(404, {{"code", 404}});
        sources->route(DiscoverySources::apiHost("seed-3"), "GET", DiscoverySources::keyRecordPath,
                       [answer, first = std::make_shared<bool>(true)](const TestRequest &) {
                           // The exchange gives true for the first request only, which is held;
                           // later ones are answered directly. The flag sits behind a shared
                           // pointer, so copies of the handler use the same one.
                           return std::exchange(*first, false) ? answer.held() : answer;
                       });
        // The server is shared by both cases, so the probes are counted from here.
        const int edgeBefore = probesOf("edge-b");

        auto task = fresh.discover();
        // The probe has to be at the server before the clock moves, or the 1.5 s could be counted
        // from the wrong moment.
        ASSERT_TRUE(sources->server().waitForHeld(1));
        clock.advance(Millis(1499));
        // Gives a probe sent too early the chance to arrive, so the unchanged count below means
        // something.
        settle();
        EXPECT_EQ(probesOf("edge-b"), edgeBefore);
        clock.advance(Millis(1));
        EXPECT_TRUE(waitUntil([&] { return probesOf("edge-b") == edgeBefore + 1; }));
        sources->server().releaseAll();
        awaitTask(std::move(task));

        const QStringList log = fresh.logLines();
        EXPECT_EQ(
            log.filter(QStringLiteral("[Cached-first] Cached endpoint is slow, pre-verifying the fallback list in parallel"))
                .size(),
            1);
        if (c.cachedAnswers) {
            EXPECT_EQ(fresh.baseUrl(), endpoint("seed-3"));
        } else {
            // First launch: the initial endpoint is not served, no public source answers, and the
            // fallback checked early wins without another probe.
            EXPECT_EQ(fresh.baseUrl(), endpoint("edge-b"));
            EXPECT_EQ(log.filter(QStringLiteral("[Step 6/7] Using pre-verified fallback ") + seed("edge-b")
                                 + QStringLiteral(" (no additional network call)"))
                          .size(),
                      1);
            // Still the one early probe: its result is reused instead of asking again.
            EXPECT_EQ(probesOf("edge-b"), edgeBefore + 1);
            EXPECT_EQ(store->getString(kEndpointKey), seed("edge-b"));
        }
        settle();
    }
}

TEST_F(DiscoveryTest, TwentiethLaunchWithADeadRememberedEndpointRunsEveryStep)
{
    // With 19 earlier opens this run is number 20 and goes past the bypass.
    rememberedLaunch("seed-1");
    serveTraceAndShortLink();
    sources->serveKeyRecordOnHost(DiscoverySources::initialHost); // not used past the bypass
    // Of these three only seed-2 and seed-4 serve a key record.
    sources->serveSeedFile({seed("seed-2"), seed("seed-3"), seed("seed-4")});
    sources->serveKeyRecord("seed-2");
    sources->serveKeyRecord("seed-4");
    run(manager->discover());

    EXPECT_EQ(prefs->getInt(kOpenCountKey), 20);
    EXPECT_EQ(probesOf("seed-1"), 2); // the cached-first probe and step 6
    EXPECT_EQ(sources->countTo(DiscoverySources::initialHost), 0);
    // The last line that verifies wins and is remembered as its seed.
    EXPECT_EQ(manager->baseUrl(), endpoint("seed-4"));
    EXPECT_EQ(prefs->getString(kEndpointKey), seed("seed-4"));
    // The whole list is kept, seed-3 included, although it did not verify. It is a pool to try
    // later and not a list of working endpoints.
    EXPECT_EQ(prefs->getString(kPoolKey), QStringList({seed("seed-2"), seed("seed-3"), seed("seed-4")}).join('\n'));
    EXPECT_FALSE(manager->lastFailure());
    // Follows one complete run: the remembered endpoint fails, steps 1 to 5 fetch the seed list,
    // step 6 asks the remembered endpoint once more and step 7 checks the candidates.
    EXPECT_TRUE(loggedInOrder({
        QStringLiteral("[Cached-first] Cached endpoint did not answer - running the full discovery pipeline"),
        QStringLiteral("[Step 1/7] SUCCESS - Network type: Ethernet"),
        QStringLiteral("[Step 2/7] SUCCESS - Permission granted"),
        QStringLiteral("[Step 3/7] SUCCESS - Location: DE (FRA)"),
        QStringLiteral("[Step 4/7] Testing Bitly and getting redirect URL..."),
        QStringLiteral("[Step 4/7] Parsed - Org: brenmoor, Repo: assets, Branch: master, File: api/endpoint.txt"),
        QStringLiteral("[Step 5/7] SUCCESS - Content fetched via: GitHub Raw (bitly)"),
        QStringLiteral("[Step 6/7] Cached endpoint FAILED verification - dropping it and re-discovering"),
        QStringLiteral("[Step 6/7] 3 candidate seed(s) from GitHub content"),
        QStringLiteral("[Step 7/7] Verifying 3 candidate(s) concurrently..."),
        QStringLiteral("[Step 7/7] SUCCESS - Endpoint verified"),
        QStringLiteral("[Step 7/7] Endpoint saved to cache"),
        QStringLiteral("========== Discovery Complete (Primary) =========="),
        QStringLiteral("========== Discovery Process Ended =========="),
    }));
}

TEST_F(DiscoveryTest, NothingThatLostIsLeftRunning)
{
    rememberedLaunch("seed-1");
    serveTraceAndShortLink();
    // The raw copy answers; the other copies, the losing candidate and the fall-backs checked
    // in the background never do.
    const TestReply never = reply(200, {}).hanging();
    // A held reply is sent at releaseAll(), whereas a hanging one is never answered, so its
    // request ends only when the client gives it up.
    const TestReply held = TestReply{}.held();
    // The last line that verifies wins, so seed-2 takes precedence over seed-3 and the run need
    // not wait for the candidate that hangs.
    sources->serveSeedFile({seed("seed-3"), seed("seed-2")}, held);
    sources->serveCdn({seed("seed-2")}, never);
    for (int i = 0; i < 5; ++i)
        sources->serveMirror(i, {seed("seed-2")}, never);
    sources->serveKeyRecord("seed-2", held);
    sources->serveKeyRecord("seed-3", never);
    for (const char *label : {"edge-a", "edge-b", "edge-c"})
        sources->serveKeyRecord(QString::fromLatin1(label), never);

    auto task = manager->discover();
    // Every copy of the seed list is asked before the first one answers...
    ASSERT_TRUE(waitUntil([&] {
        // The one held request is the raw seed file. The last mirror and edge-a stand for the
        // copies and the background checks that are also under way.
        return sources->server().heldCount() == 1 && sources->countTo(DiscoverySources::mirrorHost(4)) == 1
            && probesOf("edge-a") == 1;
    }));
    sources->server().releaseAll();
    // ... and both candidates are probed before the winner answers.
    ASSERT_TRUE(waitUntil([&] { return sources->server().heldCount() == 1 && probesOf("seed-3") == 1; }));
    // The held request is now the key record of seed-2; releasing it decides the run while seed-3
    // is still open.
    sources->server().releaseAll();
    run(std::move(task));
    EXPECT_EQ(manager->baseUrl(), endpoint("seed-2"));
    EXPECT_EQ(probesOf("edge-a"), 1);
    // Everything that lost was ended with the run, quietly.
    EXPECT_TRUE(waitUntil([] { return liveHttpRequests() == 0; }));
    const QStringList log = lines();
    const auto ended = log.indexOf(QStringLiteral("========== Discovery Process Ended =========="));
    ASSERT_GE(ended, 0);
    // A loser that reported its cancellation would add a line after the closing one.
    EXPECT_EQ(ended, log.size() - 1) << log.mid(ended).join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("pre-verification")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("[Step 5/7] FAILED")).isEmpty());

    // A shutdown ends a run that is still waiting.
    sources->route(DiscoverySources::traceHost, "GET", DiscoverySources::tracePath, never);
    // With neither a remembered seed nor a base URL, the run skips the cached endpoint and gets as
    // far as the trace page, which now hangs.
    prefs->setString(kEndpointKey, QString());
    manager->restoreEndpoint();
    manager->setBaseUrlForTesting(std::nullopt);
    auto stuck = manager->discover();
    // The first request belongs to the run above, so the second one is this run waiting.
    ASSERT_TRUE(waitUntil([&] { return sources->countTo(DiscoverySources::traceHost) == 2; }));
    EXPECT_GT(liveHttpRequests(), 0);
    // Destroys the manager while its run is suspended. The open request has to end with it.
    manager.reset();
    EXPECT_TRUE(waitUntil([] { return liveHttpRequests() == 0; }));
}

TEST_F(DiscoveryTest, EachFailureReasonWithItsDetail)
{
    // The three flags say which source is up. One blocked source gives its own reason, all three
    // down count as no network, and all three up leave the API server as the cause.
    struct Case {
        const char *name;
        bool trace, shortLink, seedFile;
        DiscoveryFailure failure;
    } cases[] = {
        {"trace", false, true, true, {DiscoveryFailureReason::cloudflareBlocked, QStringLiteral("Cloudflare CDN unreachable")}},
        {"short link", true, false, true, {DiscoveryFailureReason::bitlyBlocked, QStringLiteral("bitly unreachable")}},
        {"seed file", true, true, false, {DiscoveryFailureReason::githubBlocked, QStringLiteral("GitHub/CDN unreachable")}},
        {"no endpoint",
         true,
         true,
         true,
         {DiscoveryFailureReason::serverUnreachable, QStringLiteral("API server verification failed")}},
        {"nothing public answers",
         false,
         false,
         false,
         {DiscoveryFailureReason::noNetwork, QStringLiteral("No public source could be reached")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkManager fresh;
        fresh.setSettings(DiscoverySources::settings());
        fresh.setPreferences(std::shared_ptr<PreferencesStore>(PreferencesStore::openInMemory()));
        // Past the bypass, so the run really asks the public sources.
        fresh.preferences()->setInt(kOpenCountKey, 30);
        fresh.setConnectivity(connectivity);
        // All sources start out served again and the lines below take away those of the case, so
        // nothing is left over from the case before.
        serveTraceAndShortLink();
        if (!c.trace)
            sources->serveTrace("", 403);
        if (!c.shortLink)
            sources->route(DiscoverySources::shortLinkHost, "GET", DiscoverySources::shortLinkPath, reply(404, {}));
        if (c.seedFile)
            sources->serveSeedFile({seed("seed-5")}); // never verifies
        else
            sources->route(DiscoverySources::rawHost, "GET", DiscoverySources::rawPath, reply(404, {}));
        run(fresh.discover());
        EXPECT_TRUE(fresh.isOffline());
        EXPECT_FALSE(fresh.baseUrl());
        EXPECT_EQ(fresh.lastFailure(), c.failure);
        EXPECT_TRUE(fresh.logLines().last().endsWith(QStringLiteral("========== Discovery Process Ended ==========")));
        EXPECT_EQ(fresh.logLines()
                      .filter(QStringLiteral("========== Discovery Complete (FAILED) - Reason: ") + c.failure.toString()
                              + QStringLiteral(" =========="))
                      .size(),
                  1);
        // Step lines never go back, except where the next source's round opens at step 6; the
        // verdict is the last step line. Errors read without their kind word. (Seed sources that
        // lost the race may still report while they run; those are not steps of the run.)
        int step = 0;
        QString last;
        for (const QString &line : fresh.logLines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("Exception:"))) << line.toStdString();
            const qsizetype at = line.indexOf(QStringLiteral("[Step "));
            if (at < 0 || line.contains(QStringLiteral("[Step 5/7] FAILED [")))
                continue;
            // "[Step " is six characters long, so the character after it is the step number.
            const int n = line.mid(at + 6, 1).toInt();
            // Once a source's candidates have failed at step 7, the next source starts again at
            // step 6. These two texts mark the only places where that is allowed.
            const bool opensRound =
                line.contains(QStringLiteral("Primary endpoint failed: ")) || line.contains(QStringLiteral("Last resort: "));
            EXPECT_TRUE(n >= step || (opensRound && n == 6)) << line.toStdString();
            step = n;
            last = line;
        }
        EXPECT_TRUE(last.endsWith(QStringLiteral("[Step 7/7] FAILED - All endpoints failed, no valid endpoint found")))
            << last.toStdString();
        // Lets leftover requests finish before the routes change for the next case.
        settle();
    }
}

TEST_F(DiscoveryTest, NoNetworkEndsTheRunAtStepOneAndKeepsTheRestoredEndpoint)
{
    rememberedLaunch("seed-1", 25);
    connectivity->kinds = {ConnectionKind::none};
    run(manager->discover());
    EXPECT_TRUE(manager->isOffline());
    // A lost network says nothing about the endpoint, so the restored one stays in use for when
    // the connection is back.
    EXPECT_EQ(manager->baseUrl(), endpoint("seed-1"));
    // This is found on the device itself, so no detail text goes with it, unlike the noNetwork
    // failure given when every public source fails.
    EXPECT_EQ(manager->lastFailure(), (DiscoveryFailure{DiscoveryFailureReason::noNetwork, std::nullopt}));
    EXPECT_TRUE(logged(QStringLiteral("[Step 1/7] FAILED - No network connection detected")));
    EXPECT_EQ(publicSourceRequests(), 0);
}

TEST_F(DiscoveryTest, NetworkTypeTable)
{
    using K = ConnectionKind;
    // With two kinds the name is that of the first one, but a none anywhere in the list means no
    // network. When the check itself fails, a host lookup decides: a real address gives
    // "Connected", an empty address or no address gives nothing.
    struct Case {
        std::vector<K> kinds;
        bool fails;
        QStringList addresses;
        std::optional<QString> type;
    } cases[] = {
        {{K::wifi, K::ethernet}, false, {}, QStringLiteral("WiFi")},
        {{K::ethernet}, false, {}, QStringLiteral("Ethernet")},
        {{K::mobile}, false, {}, QStringLiteral("Mobile Data")},
        {{K::vpn, K::wifi}, false, {}, QStringLiteral("VPN")},
        {{K::bluetooth}, false, {}, QStringLiteral("Bluetooth")},
        {{K::satellite}, false, {}, QStringLiteral("Satellite")},
        {{K::other}, false, {}, QStringLiteral("Other")},
        {{K::wifi, K::none}, false, {}, std::nullopt},
        {{}, false, {}, std::nullopt},
        {{}, true, {QStringLiteral("8.8.8.8")}, QStringLiteral("Connected")},
        {{}, true, {QString()}, std::nullopt},
        {{}, true, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        // The manager shares this object, so each change applies to the next detection without
        // setting it up again.
        connectivity->kinds = c.kinds;
        connectivity->fails = c.fails;
        connectivity->addresses = c.addresses;
        EXPECT_EQ(run(manager->detectNetworkType()), c.type) << (c.type ? c.type->toStdString() : "none");
    }
    EXPECT_EQ(connectivity->lookedUp.first(), QStringLiteral("dns.google"));
}

TEST_F(DiscoveryTest, HostileSeedFromAMirrorNeverBecomesAHost)
{
    prefs->setInt(kOpenCountKey, 30);
    serveTraceAndShortLink();
    // The raw copy is down, so the list has to come from the mirror.
    sources->route(DiscoverySources::rawHost, "GET", DiscoverySources::rawPath, reply(404, {}));
    // A third-party mirror serves a list whose line would put the host outside the pattern.
    const QString hostile = QString::fromLatin1(QByteArray("attacker.example/").toBase64());
    // The hostile line decodes to a text ending in a slash. Put into the host pattern, it would
    // end the host name there and turn the rest of the domain into a path.
    sources->serveMirror(0, {hostile, seed("seed-5")}); // seed-5 is valid but never verifies
    // That host would even pass the check, so a count of zero proves that the line was thrown out
    // before any request.
    sources->serveKeyRecordOnHost(QStringLiteral("api.attacker.example"));
    sources->serveKeyRecord("edge-c");
    run(manager->discover());

    EXPECT_EQ(sources->countTo(QStringLiteral("api.attacker.example")), 0);
    // With the hostile line refused and seed-5 not verifying, the run is left with the compiled-in
    // fallback.
    EXPECT_EQ(manager->baseUrl(), endpoint("edge-c"));
    EXPECT_EQ(prefs->getString(kEndpointKey), seed("edge-c"));
    // Only the winner's seed is stored. Keeping the list would let a third party's lines come back
    // on later launches.
    EXPECT_FALSE(prefs->containsKey(kPoolKey)); // a mirror's list is never persisted
    EXPECT_TRUE(logged(QStringLiteral("[Step 6/7] Primary endpoint failed: Endpoint verification failed")));
}

TEST_F(DiscoveryTest, PersistedPoolIsTheLastResort)
{
    prefs->setInt(kOpenCountKey, 30);
    // A list stored by an earlier launch. It is the only place that names seed-6.
    prefs->setString(kPoolKey, seed("seed-6"));
    sources->serveKeyRecord("seed-6");
    // Nothing public answers and no compiled-in seed verifies.
    run(manager->discover());
    EXPECT_EQ(manager->baseUrl(), endpoint("seed-6"));
    // The order shows that the pool comes last: first the sources, then the fallback list checked
    // once more, and only then the stored seeds.
    EXPECT_TRUE(loggedInOrder(
        {QStringLiteral("[Step 6/7] No content from GitHub, trying fallback..."),
         QStringLiteral("[Step 6/7] No pre-verified fallback, verifying the list again..."),
         QStringLiteral("[Step 7/7] FAILED - No fallback endpoint verified"),
         QStringLiteral("[Step 7/7] SUCCESS - Persisted-pool endpoint ") + seed("seed-6") + QStringLiteral(" saved to cache"),
         QStringLiteral("========== Discovery Complete (Persisted pool) ==========")}));
    // Failures on the way do not remain once an endpoint is found.
    EXPECT_EQ(manager->lastFailure(), std::nullopt);
}

TEST_F(DiscoveryTest, SecondRunDuringARunReturnsAtOnce)
{
    // Holds the first run at the check of the initial endpoint, so it is certain to be still going
    // when the second one starts.
    sources->serveKeyRecordOnHost(DiscoverySources::initialHost, TestReply{}.held());
    auto first = manager->discover();
    ASSERT_TRUE(sources->server().waitForHeld(1));
    auto second = manager->discover();
    // Ready without waiting: the second call neither joins the first run nor queues behind it.
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(logged(QStringLiteral("Discovery already in progress, skipping")));
    // The skipped call must not clear the flag that belongs to the run still going.
    EXPECT_TRUE(manager->isDiscovering());
    sources->server().releaseAll();
    awaitTask(std::move(first));
    // A skipped call does not count as a run.
    EXPECT_EQ(manager->runCount(), 1);
    EXPECT_FALSE(manager->isDiscovering());
}

} // namespace
} // namespace tv::test
