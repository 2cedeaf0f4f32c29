// Seeds, the seed-list sources and the seed pool.
#include "test_discovery_fixture.h"

#include "backend/http_request.h"
#include "backend/http_response.h"
#include "core/log.h"

namespace tv::test {
namespace {

// Takes seed discovery through its stages one at a time: the rules for seed text, the short link
// that yields repository coordinates, the race between seed-list sources, the check of candidates
// and the stored pool. readShortLink leaves coordinates in the manager, fetchSeedList uses them or
// the compiled-in ones and keeps the winning text with its trust, and candidatesFromSeeds and
// verifyCandidates turn seeds into one working endpoint. The tests share the fixture's manager,
// preferences, clock and simulated sources. Held replies and a hand-moved clock fix the order of
// answers, and log lines show which path was taken.
const QString kPoolKey = QStringLiteral("brenmoor.tarnvale.v1.seed_pool_cache");
// Milliseconds since the epoch: storing a pool sets it, and scheduleSeedPoolRefresh reads it to
// decide whether a refresh is due.
const QString kRefreshedKey = QStringLiteral("brenmoor.tarnvale.v1.seed_pool_refreshed_at");

// Takes bytes rather than a QString so that a case can encode something that is not valid UTF-8.
QString b64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

// A valid seed is the Base64 form of one host label: 1 to 63 ASCII letters, digits or hyphens.
// Underscores, dots and slashes are refused because the decoded text becomes part of a host name.
TEST(SeedRules, ValidSeedTable)
{
    struct Case {
        QString text;
        bool valid;
    } cases[] = {
        {b64("edge-a"), true},
        {b64("a"), true},
        {b64(QByteArray(63, 'z')), true},
        {b64("A-9-b"), true},
        {b64(QByteArray(64, 'z')), false}, // one past the label limit
        {b64("under_score"), false},
        {b64("dot.label"), false},
        {b64("attacker.example/"), false},
        {b64("caf\xc3\xa9"), false}, // a letter outside A-Z
        {b64("\xff\xfe"), false},    // not UTF-8
        {QString(), false},
        {QStringLiteral("!!!not base64"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NetworkManager::isValidSeed(c.text), c.valid) << c.text.toStdString();

    // One valid line is enough: the junk line is passed over, and spaces and the carriage return
    // around the seed are trimmed.
    EXPECT_TRUE(NetworkManager::hasValidSeed(QStringLiteral("junk\r\n  ") + b64("ok") + QStringLiteral("  \r\n")));
    // A web page returned in place of a list must not pass as one, even if one of its lines
    // decodes.
    EXPECT_FALSE(NetworkManager::hasValidSeed(QStringLiteral("<html>\n") + b64("no_label")));
}

TEST(SeedRules, SanitizedPoolKeepsTheNewestLinesWithinBothLimits)
{
    // Pads the index to eight digits, so the labels differ but have equal length, and the test can
    // tell which lines were kept. labelLength must be at least 8.
    const auto numbered = [](int count, int labelLength) {
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            const QByteArray digits = QByteArray::number(i).rightJustified(8, '0');
            lines << b64(QByteArray(labelLength - 8, 'x') + digits);
        }
        return lines;
    };
    // Base64 makes 4 characters of 3 bytes, so a label of 9 bytes gives 12 and one of 63 gives 84.
    // With its newline the long seed takes 85, and a 49th line would bring the pool to 4165.
    struct Case {
        int count, labelLength, seedLength, kept;
    } cases[] = {
        {100, 9, 12, 64}, // the line limit
        {70, 63, 84, 48}, // the character limit: 48 x 85 = 4080
        {3, 9, 12, 3},
    };
    for (const auto &c : cases) {
        const QStringList lines = numbered(c.count, c.labelLength);
        // Guards the arithmetic of the table: with another seed length the expected number of kept
        // lines would mean nothing.
        ASSERT_EQ(lines.first().size(), c.seedLength);
        const auto pool = NetworkManager::sanitizeSeedPool(lines.join(QStringLiteral("\r\n")));
        ASSERT_TRUE(pool);
        // The newest lines are at the end, and their order is kept: of 100 lines, mid(36) leaves
        // the last 64. The input was joined with CRLF, the pool comes back with plain newlines.
        EXPECT_EQ(pool->split(QLatin1Char('\n')), lines.mid(c.count - c.kept)) << c.count;
    }
    // The undecodable line, the empty one and the label with an underscore all drop out, leaving a
    // single seed without a trailing newline.
    EXPECT_EQ(NetworkManager::sanitizeSeedPool(QStringLiteral(" a \n") + b64("one") + QStringLiteral("\n\n") + b64("bad_")),
              b64("one"));
    // With no valid line the result is empty rather than an empty string, so a caller can tell
    // that there is no pool.
    EXPECT_FALSE(NetworkManager::sanitizeSeedPool(QStringLiteral("nothing\nvalid here")));
}

// An address of four dotted parts loses the last one, and one with colons keeps only its first
// group. Other shapes, such as three or five parts or empty text, are hidden completely instead of
// being shown in part.
TEST(SeedRules, MaskAddressTable)
{
    const std::pair<QString, QString> cases[] = {
        {"203.0.113.7", "203.0.113.*"}, {"2001:db8::1", "2001:*"}, {"10.0.1", "***"}, {"1.2.3.4.5", "***"}, {"", "***"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(NetworkManager::maskAddress(in), out) << in.toStdString();
}

class SeedListTest : public DiscoveryFixture {};

TEST_F(SeedListTest, EndpointFromSeedAndCandidatesKeepOnlyHostLabels)
{
    EXPECT_EQ(manager->endpointFromSeed(seed("edge-a")), endpoint("edge-a"));
    // Only text that cannot be decoded fails at this stage.
    EXPECT_FALSE(manager->endpointFromSeed(QStringLiteral("%%%")));
    // The pattern is not checked when an endpoint is made, so a list may hold a seed that would
    // move the host elsewhere; such a seed must never become a candidate.
    const QString hostile = b64("attacker.example/");
    EXPECT_EQ(manager->endpointFromSeed(hostile), QStringLiteral("https://api.attacker.example/.tarnvale.example/v1"));

    // Two of the three drop out for different reasons: the first decodes but breaks the label
    // rule, the second does not decode at all.
    const auto candidates = manager->candidatesFromSeeds({hostile, QStringLiteral("%%%"), seed("seed-1")});
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], (SeedCandidate{seed("seed-1"), endpoint("seed-1")}));
    EXPECT_TRUE(logged(QStringLiteral("[Step 6/7] Skipping undecodable seed")));
}

// The path is read as org, repo, branch and file, with refs/heads/ skipped if present, so fewer
// than four parts set nothing. The branch is a single segment: release/2/seeds/list.txt gives
// branch "release" and file "2/seeds/list.txt".
TEST_F(SeedListTest, ParseSeedFileUrlTable)
{
    struct Case {
        QString url;
        QString org, repo, branch, file; // empty org: coordinates untouched
    } cases[] = {
        {"https://raw.githubusercontent.com/o/r/refs/heads/release/2/seeds/list.txt", "o", "r", "release", "2/seeds/list.txt"},
        {"https://raw.githubusercontent.com/o/r/main/api/endpoint.txt", "o", "r", "main", "api/endpoint.txt"},
        {"https://raw.githubusercontent.com/o/r/main", "", "", "", ""}, // three segments
        {"https://example.org/o/r/main/api/endpoint.txt", "", "", "", ""},
    };
    for (const auto &c : cases) {
        // A new manager for each row, since coordinates left by an earlier URL would break the
        // check that a refused one sets none.
        NetworkManager fresh;
        fresh.setSettings(DiscoverySources::settings());
        fresh.parseSeedFileUrl(c.url);
        if (c.org.isEmpty()) {
            EXPECT_FALSE(fresh.gitOrg()) << c.url.toStdString();
            continue;
        }
        EXPECT_EQ(fresh.gitOrg(), c.org);
        EXPECT_EQ(fresh.gitRepo(), c.repo);
        EXPECT_EQ(fresh.gitBranch(), c.branch) << c.url.toStdString();
        EXPECT_EQ(fresh.gitFile(), c.file) << c.url.toStdString();
    }
}

// Location and data centre are shown only when both are present, as in "DE (FRA)". Otherwise the
// masked address is used, and "OK" if there is none. A status of 503 gives no result even though
// the body has an address.
TEST_F(SeedListTest, CdnTraceTable)
{
    struct Case {
        QByteArray body;
        int status;
        std::optional<QString> result;
    } cases[] = {
        {"fl=1\nip=203.0.113.7\nts=1\n", 200, QStringLiteral("IP: 203.0.113.*")},
        {"ip=203.0.113.7\nloc=DE\ncolo=FRA\n", 200, QStringLiteral("DE (FRA)")},
        {"loc=DE\nloc=NL\ncolo=AMS\n", 200, QStringLiteral("NL (AMS)")}, // a later line wins
        {"ip=2001:db8::1\nloc=DE\n", 200, QStringLiteral("IP: 2001:*")},
        {"h=www.cloudflare.com\n", 200, QStringLiteral("OK")},
        {"ip=1.2.3.4\n", 503, std::nullopt},
    };
    for (const auto &c : cases) {
        sources->serveTrace(c.body, c.status);
        EXPECT_EQ(run(manager->fetchCdnTrace()), c.result) << c.body.toStdString();
    }
    const auto asked = sources->requestsTo(DiscoverySources::traceHost, DiscoverySources::tracePath);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().header("Host"), "www.cloudflare.com"); // the rewrite keeps the name
}

TEST_F(SeedListTest, ShortLinkIsReadWithoutFollowingItsRedirect)
{
    // A same-origin target would be followed by the client's ordinary rule.
    sources->serveShortLink(QStringLiteral("https://bit.ly/second-hop"));
    // The second hop is a working route, so a client that followed the redirect would succeed and
    // show up in the count below.
    sources->route(DiscoverySources::shortLinkHost, "GET", QStringLiteral("/second-hop"), reply(200, {{"code", 0}}));
    EXPECT_EQ(run(manager->readShortLink()), QStringLiteral("https://bit.ly/second-hop"));
    EXPECT_EQ(manager->redirectUrl(), QStringLiteral("https://bit.ly/second-hop"));
    EXPECT_FALSE(manager->gitOrg()); // not on the raw-content host: no coordinates
    EXPECT_EQ(sources->countTo(DiscoverySources::shortLinkHost, QStringLiteral("/second-hop")), 0);

    const QString target = QStringLiteral("https://raw.githubusercontent.com/o/r/refs/heads/dev/seeds.txt");
    sources->serveShortLink(target);
    EXPECT_EQ(run(manager->readShortLink()), target);
    EXPECT_EQ(manager->gitBranch(), QStringLiteral("dev"));
    EXPECT_EQ(manager->gitFile(), QStringLiteral("seeds.txt"));
    // The target is only parsed for its coordinates here; fetching the file is left to
    // fetchSeedList.
    EXPECT_EQ(sources->countTo(DiscoverySources::rawHost), 0);
    EXPECT_TRUE(logged(QStringLiteral("[Step 4/7] Raw redirect URL: ") + target));

    // An answer without a target gives nothing and keeps the coordinates read before.
    sources->route(DiscoverySources::shortLinkHost, "GET", DiscoverySources::shortLinkPath, reply(404, {{"code", 404}}));
    EXPECT_FALSE(run(manager->readShortLink()));
    // Unlike the coordinates, the redirect address is cleared by a failed read.
    EXPECT_FALSE(manager->redirectUrl());
    EXPECT_EQ(manager->gitOrg(), QStringLiteral("o"));
}

TEST_F(SeedListTest, BestRankedSourceWinsAndOnlyTrustedOnesArePersistable)
{
    // The best-ranked copy answers once every other one has been asked (the others are ended
    // as soon as it has won).
    sources->serveSeedFile({seed("seed-1")}, TestReply{}.held());
    // This mirror can answer first, but it ranks below the raw source, and the grace period cannot
    // run out while the clock stands still.
    sources->serveMirror(0, {seed("seed-2")});
    auto fetch = manager->fetchSeedList();
    // Waits until the raw request is held and jsDelivr and the five mirrors have been asked once,
    // because releasing the raw reply earlier could end some of them before they reach the server.
    ASSERT_TRUE(waitUntil([&] {
        bool all = sources->server().heldCount() == 1 && sources->countTo(DiscoverySources::cdnHost) == 1;
        for (int i = 0; i < 5; ++i)
            all = all && sources->countTo(DiscoverySources::mirrorHost(i), DiscoverySources::mirrorPath()) == 1;
        return all;
    }));
    sources->server().releaseAll();
    EXPECT_EQ(run(std::move(fetch)), QStringLiteral("GitHub Raw (compiled-in)"));
    EXPECT_EQ(manager->seedText(), seed("seed-1"));
    EXPECT_TRUE(manager->isSeedTextTrusted());
    EXPECT_TRUE(logged(QStringLiteral("[Step 5/7] No coordinates from bitly, using compiled-in GitHub coordinates")));
    EXPECT_TRUE(logged(QStringLiteral("[Step 5/7] Trying [GitHub Raw (compiled-in)]: https://raw.githubusercontent.com"
                                      "/brenmoor/assets/master/api/endpoint.txt")));
    EXPECT_TRUE(logged(QStringLiteral("[Step 5/7] Trying [jsDelivr]: https://cdn.jsdelivr.net/gh/brenmoor/assets@master"
                                      "/api/endpoint.txt")));
    // A mirror without a display name is shown by its host.
    EXPECT_TRUE(logged(QStringLiteral("[Step 5/7] Trying [mirror-e.tarnvale.example]: https://mirror-e.tarnvale.example/"
                                      "https://raw.githubusercontent.com/brenmoor/assets/master/api/endpoint.txt")));
    // Every mirror was asked once.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sources->countTo(DiscoverySources::mirrorHost(i), DiscoverySources::mirrorPath()), 1) << i;

    // The second argument says whether the text is trusted. The trusted body is stored; the
    // mirror's body below is refused and leaves the stored pool as it was.
    EXPECT_TRUE(run(manager->persistSeedPool(*manager->seedText(), true)));
    EXPECT_EQ(prefs->getString(kPoolKey), seed("seed-1"));
    EXPECT_FALSE(run(manager->persistSeedPool(seed("seed-2"), false, true)));
    EXPECT_EQ(prefs->getString(kPoolKey), seed("seed-1"));
    EXPECT_EQ(prefs->getInt(kRefreshedKey), clock.now().millisSinceEpoch());
    EXPECT_TRUE(logged(QStringLiteral("[Seed pool] Third-party mirror body - used for this run only")));
}

// An answer from a worse source waits up to 2000 ms for better ones still running. jsDelivr
// answering at 1000 ms beats Mirror B; if it is still silent at 2000 ms, Mirror B wins and its
// text is untrusted.
TEST_F(SeedListTest, GraceDecidesBetweenARunningBetterSourceAndAnAnsweredWorseOne)
{
    struct Case {
        bool cdnAnswersInTime;
        QString winner;
        bool trusted;
    } cases[] = {
        {false, QStringLiteral("Mirror B"), false},
        {true, QStringLiteral("jsDelivr"), true},
    };
    for (const auto &c : cases) {
        NetworkManager fresh;
        fresh.setSettings(DiscoverySources::settings());
        fresh.setPreferences(prefs);
        // The raw source fails at once (404), jsDelivr is slow, mirror B answers.
        sources->route(DiscoverySources::rawHost, "GET", DiscoverySources::rawPath, rawReply(200, "<html>no seeds</html>"));
        sources->serveCdn({seed("seed-1")}, TestReply{}.held());
        sources->serveMirror(1, {seed("seed-2")});
        // The server is shared by both cases, so the wait is for one more held reply than before.
        const int heldBefore = sources->server().heldCount();
        auto task = fresh.fetchSeedList();
        ASSERT_TRUE(sources->server().waitForHeld(heldBefore + 1));
        // Every source but jsDelivr has answered: four mirrors and the raw source failed.
        ASSERT_TRUE(waitUntil([&] { return fresh.logLines().filter(QStringLiteral("[Step 5/7] FAILED [")).size() == 5; }));
        // Lets work already queued run, so that a task about to finish too early would show as
        // ready in the next check.
        settle();
        EXPECT_FALSE(task.isReady()); // mirror B has answered, but a better source still runs
        if (c.cdnAnswersInTime) {
            clock.advance(Millis(1000));
            sources->server().releaseAll();
            // The released reply still travels over a real connection, so it needs a wait that
            // moving the clock does not give.
            ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
        } else {
            clock.advance(Millis(2000));
        }
        EXPECT_EQ(awaitTask(std::move(task)), c.winner);
        EXPECT_EQ(fresh.isSeedTextTrusted(), c.trusted);
        // Status 200 does not make a source succeed: a body without a valid seed is logged as a
        // failure and leaves the race.
        EXPECT_TRUE(fresh.logLines()
                        .filter(QStringLiteral("[Step 5/7] FAILED [GitHub Raw (compiled-in)] - Status: 200 "
                                               "(body is not a seed pool)"))
                        .size()
                    == 1);
        // In the first case jsDelivr's reply is still held here; letting it go keeps it out of the
        // next case.
        sources->server().releaseAll();
        settle();
    }
}

TEST_F(SeedListTest, FirstVerifiedCandidateInListOrderWins)
{
    // seed-1 is slow and fails, seed-2 and seed-3 both verify: seed-2 wins once seed-1 has failed.
    sources->route(DiscoverySources::apiHost("seed-1"), "GET", DiscoverySources::keyRecordPath,
                   reply(404, {{"code", 404}}).held());
    sources->serveKeyRecord("seed-2");
    sources->serveKeyRecord("seed-3");
    // Candidates are probed side by side, not in turn: seed-2 and seed-3 are asked while seed-1 is
    // still held. List order decides only which verified one is returned.
    auto task = manager->verifyCandidates(manager->candidatesFromSeeds({seed("seed-1"), seed("seed-2"), seed("seed-3")}));
    ASSERT_TRUE(sources->server().waitForHeld(1));
    ASSERT_TRUE(waitUntil([&] { return probesOf("seed-2") == 1 && probesOf("seed-3") == 1; }));
    settle();
    // Two later candidates have verified by now, but the result must wait because seed-1 could
    // still succeed and would come first.
    EXPECT_FALSE(task.isReady());
    sources->server().releaseAll();
    EXPECT_EQ(awaitTask(std::move(task)), (SeedCandidate{seed("seed-2"), endpoint("seed-2")}));
    EXPECT_TRUE(loggedInOrder({QStringLiteral("[Step 7/7] ") + seed("seed-1") + QStringLiteral(" -> failed")}));

    // An empty list ends at once with no candidate.
    EXPECT_FALSE(run(manager->verifyCandidates({})));
}

TEST_F(SeedListTest, PoolCandidatesSkipCompiledInSeedsAndTryTheNewestFirst)
{
    // The pool is stored as lines with the newest last. edge-a is compiled in, so two of the three
    // seeds are left to try.
    prefs->setString(kPoolKey, QStringList{seed("seed-1"), seed("seed-2"), seed("edge-a")}.join(QLatin1Char('\n')));
    sources->serveKeyRecord("seed-1");
    sources->serveKeyRecord("seed-2");
    sources->serveKeyRecord("edge-a");
    // seed-1 would verify too; seed-2 wins because the stored order is reversed for the attempt.
    EXPECT_EQ(run(manager->loadPoolCandidates()), (SeedCandidate{seed("seed-2"), endpoint("seed-2")}));
    EXPECT_EQ(probesOf("edge-a"), 0);
    EXPECT_TRUE(logged(QStringLiteral("[Step 6/7] Last resort: 2 seed(s) from the persisted pool")));

    // Once a source answered in this process, the pool is not used.
    sources->serveSeedFile({seed("seed-3")});
    ASSERT_TRUE(run(manager->fetchSeedList()));
    // The stored seeds would still verify, so the empty result comes from the earlier successful
    // fetch alone.
    EXPECT_FALSE(run(manager->loadPoolCandidates()));
}

// edge-a has no key record served and so fails, yet it still gets an entry in the map. Of the two
// that verify, edge-b is returned because it comes first in the list.
TEST_F(SeedListTest, BackgroundCheckOfTheCompiledInSeeds)
{
    sources->serveKeyRecord("edge-b");
    sources->serveKeyRecord("edge-c");
    run(manager->preVerifyFallbacks());
    const std::map<QString, bool> expected{{seed("edge-a"), false}, {seed("edge-b"), true}, {seed("edge-c"), true}};
    EXPECT_EQ(manager->fallbackVerified(), expected);
    EXPECT_EQ(manager->preVerifiedFallback(), (SeedCandidate{seed("edge-b"), endpoint("edge-b")}));
    EXPECT_TRUE(loggedInOrder({QStringLiteral("[Fallback] Pre-verifying 3 fallback endpoint(s) in background..."),
                               QStringLiteral("[Fallback] ") + seed("edge-a") + QStringLiteral(" pre-verification FAILED"),
                               QStringLiteral("[Fallback] ") + seed("edge-b") + QStringLiteral(" pre-verification SUCCESS")}));
}

TEST_F(SeedListTest, PoolRefreshRunsAtMostDaily)
{
    const std::int64_t now = clock.now().millisSinceEpoch();
    // 12 hours at 3,600,000 ms each, half of the daily interval.
    prefs->setInt(kRefreshedKey, now - 12 * 3'600'000);
    manager->scheduleSeedPoolRefresh();
    EXPECT_TRUE(logged(QStringLiteral("[Seed pool] Last refresh 12.0 h ago - not due")));
    // A refresh that is not due must not leave a timer behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Due (and a refresh time in the future counts as due): one refresh, 10 s later.
    prefs->setInt(kRefreshedKey, now + 3'600'000);
    sources->serveShortLink(QStringLiteral("https://raw.githubusercontent.com/brenmoor/assets/master/api/endpoint.txt"));
    sources->serveSeedFile({seed("seed-4"), seed("seed-5")});
    manager->scheduleSeedPoolRefresh();
    // The second call must not add another refresh; the single short-link request counted at the
    // end proves it.
    manager->scheduleSeedPoolRefresh();
    // One millisecond before the 10 s delay is over, nothing may have gone out yet.
    clock.advance(Millis(9999));
    EXPECT_EQ(sources->countTo(DiscoverySources::shortLinkHost), 0);
    clock.advance(Millis(1));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[Seed pool] Refreshed via [GitHub Raw (bitly)]")); }));
    EXPECT_EQ(prefs->getString(kPoolKey), seed("seed-4") + QLatin1Char('\n') + seed("seed-5"));
    // The stored time is that of the refresh, not of the scheduling: the clock has moved 9999 + 1
    // ms since then.
    EXPECT_EQ(prefs->getInt(kRefreshedKey), now + 10000);
    EXPECT_EQ(sources->countTo(DiscoverySources::shortLinkHost), 1);
}

} // namespace
} // namespace tv::test
