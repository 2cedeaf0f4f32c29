// The daily rule-set download against a local HTTPS server: conditional requests, the checks a
// body must pass, the files and ETags it leaves, the daily limit and the running mark.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "backend/shared_http_client.h"
#include "connection/config/config_helper.h"
#include "connection/config/rule_set_helper.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/config/rule_set_updater.h"
#include "core/clock.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"
#include "connection/config/config_test_kit.h"
#include "testkit/test_async.h"
#include "testkit/test_https_server.h"

namespace tv {
namespace {

using test::awaitTask;
using test::rawReply;
using test::readFile;
using test::writeFile;

// A free coroutine: a capturing lambda's closure would be gone at the first suspension.
QCoro::Task<void> downloadInto(RuleSetUpdater &updater, RuleSetUrls urls, std::optional<int> *written)
{
    // The map is taken by value, but the updater and the slot are used after suspensions, so both
    // must outlive the returned task. The slot stays empty until the run ends, which lets a test
    // poll it while it moves the clock.
    auto download = updater.downloadRuleSets(std::move(urls));
    *written = co_await download;
}

// Runs the updater against a real local HTTPS server while time comes from a virtual clock. Tests
// set routes, files, stored ETags and limits first, then make an updater and compare what was
// requested, written and stored.
class RuleSetUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rules.isValid());
        // The server's certificate comes from a test authority, which has to be trusted before the
        // first connection.
        test::trustSharedTestCa();
        test::useVirtualTimeWithRealConnections(clock);
        prefs = std::shared_ptr<PreferencesStore>(PreferencesStore::openInMemory());
        // An hour is far more than a test moves the clock, so advancing virtual time can only
        // reach the body limit.
        limits.connectTimeout = std::chrono::hours(1);
        limits.headTimeout = std::chrono::hours(1);
    }
    // Runs before the members are destroyed, so virtual time ends while the clock it uses still
    // exists.
    void TearDown() override { test::endVirtualTime(); }

    // The default empty string selects the temporary rules directory, nullopt means that there is
    // no directory, and other text is used as the path. The limits are handed over here, so a test
    // has to change them before this call.
    RuleSetUpdater updater(std::optional<QString> directory = QString())
    {
        const QString dir = directory && directory->isEmpty() ? rules.path() : directory.value_or(QString());
        const bool hasDir = directory.has_value();
        // The callbacks capture copies of the path and of the store pointer, not the fixture, so
        // they keep what they need alive by themselves.
        auto store = prefs;
        return RuleSetUpdater(
            limits,
            [dir, hasDir]() -> QCoro::Task<std::optional<QString>> {
                co_return hasDir ? std::optional<QString>(dir) : std::nullopt;
            },
            [store]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> { co_return store; });
    }
    QString path(const QString &name) const { return rules.filePath(name); }
    QString url(const QString &name) const { return server.url(QStringLiteral("/") + name).toString(); }
    qint64 now() const { return clock.now().millisSinceEpoch(); }
    std::optional<QString> etag(const QString &name) const { return prefs->getString(RuleSetUpdater::etagKeyPrefix + name); }
    // Returns the header of the latest request for that file. A distinct text marks that no
    // request was made; an empty result therefore means a request that went out without the
    // header.
    QByteArray ifNoneMatch(const QString &name) const
    {
        const auto sent = server.requestsTo(QStringLiteral("/") + name);
        return sent.empty() ? QByteArray("<no request>") : sent.back().header("if-none-match");
    }

    VirtualClock clock;
    QTemporaryDir rules;
    test::TestHttpsServer server;
    std::shared_ptr<PreferencesStore> prefs;
    RuleSetUpdater::Limits limits;
};

TEST_F(RuleSetUpdaterTest, DownloadsCheckedBodiesAndKeepsEtags)
{
    const QByteArray fresh("SRS\x01fresh");
    server.route("GET", "/ok.srs", rawReply(200, fresh, "application/octet-stream").withHeader("ETag", "\"v2\""));
    // The new body is served only when the expected ETag is missing, so a forgotten header would
    // show as an overwritten file.
    server.route("GET", "/same.srs", [](const test::TestRequest &r) {
        return r.header("if-none-match") == "\"v1\"" ? rawReply(304, "") : rawReply(200, "SRS\x01same-new");
    });
    // The other way round: sending the stored ETag would bring a 304 and leave no file at all, so
    // only an unconditional request can succeed.
    server.route("GET", "/gone.srs", [](const test::TestRequest &r) {
        return r.header("if-none-match").isEmpty() ? rawReply(200, "SRS\x01gone-new") : rawReply(304, "");
    });
    server.route("GET", "/broken.srs", [](const test::TestRequest &r) {
        return r.header("if-none-match").isEmpty() ? rawReply(200, "SRS\x01broken-new") : rawReply(304, "");
    });
    // A status of 200 is not enough; the body must also pass the header rule.
    server.route("GET", "/html.srs", rawReply(200, "<html><body>Service unavailable</body></html>", "text/html"));
    server.route("GET", "/short.srs", rawReply(200, "SRS"));
    server.route("GET", "/noetag.srs", rawReply(200, "SRS\x01noetag"));
    // With two ETags there is no telling which one belongs to the body. The body is still written,
    // but the stored ETag is left alone.
    server.route("GET", "/twoetags.srs", rawReply(200, "SRS\x01two").withHeader("ETag", "\"a\"").withHeader("ETag", "\"b\""));
    // The body would pass the header rule, so only the status can turn it away.
    server.route("GET", "/missing.srs", rawReply(404, "SRS\x01 not found"));
    // The body is 4 + 4096 = 4100 bytes, over the 1024 allowed below.
    server.route("GET", "/big.srs", rawReply(200, "SRS\x01" + QByteArray(4096, 'x')));
    server.route("GET", "/cut.srs", rawReply(200, "SRS\x01" + QByteArray(200, 'y')).closedMidReply());
    limits.maxBodyBytes = 1024;

    ASSERT_TRUE(writeFile(path("same.srs"), "SRS\x01same-old"));
    prefs->setString(RuleSetUpdater::etagKeyPrefix + "same.srs", "\"v1\"");
    prefs->setString(RuleSetUpdater::etagKeyPrefix + "gone.srs", "\"v1\""); // its file is gone
    ASSERT_TRUE(writeFile(path("broken.srs"), "<html>"));                   // invalid file
    prefs->setString(RuleSetUpdater::etagKeyPrefix + "broken.srs", "\"v1\"");
    // The files for html.srs and short.srs hold valid old content, so the test can see that a
    // refused body does not cost the user a working file.
    ASSERT_TRUE(writeFile(path("html.srs"), "SRS\x01html-old"));
    ASSERT_TRUE(writeFile(path("short.srs"), "SRS\x01short-old"));
    prefs->setString(RuleSetUpdater::etagKeyPrefix + "noetag.srs", "\"old\"");
    prefs->setString(RuleSetUpdater::etagKeyPrefix + "twoetags.srs", "\"kept\"");

    RuleSetUrls urls;
    for (const char *name : {"ok.srs", "same.srs", "gone.srs", "broken.srs", "html.srs", "short.srs", "noetag.srs",
                             "twoetags.srs", "missing.srs", "big.srs", "cut.srs"})
        urls.set(QString::fromLatin1(name), url(QString::fromLatin1(name)));
    // Points at the real server's port, so the missing request later shows that the updater
    // refused the scheme and did not merely fail to connect.
    urls.set(QStringLiteral("plain.srs"), QStringLiteral("http://127.0.0.1:%1/plain.srs").arg(server.port()));
    urls.set(QStringLiteral("bad-url.srs"), QStringLiteral("https://[::1/bad.srs"));

    auto run = updater();
    // The result counts files written. The 304 for same.srs is a success but writes nothing, so it
    // does not count.
    EXPECT_EQ(awaitTask(run.updateRuleSets(urls)), 5); // ok, gone, broken, noetag, twoetags

    EXPECT_EQ(readFile(path("ok.srs")), fresh);
    EXPECT_EQ(etag("ok.srs"), QStringLiteral("\"v2\""));
    EXPECT_EQ(ifNoneMatch("ok.srs"), "");

    EXPECT_EQ(ifNoneMatch("same.srs"), "\"v1\"");
    EXPECT_EQ(readFile(path("same.srs")), "SRS\x01same-old") << "304 leaves the file";
    EXPECT_EQ(etag("same.srs"), QStringLiteral("\"v1\""));

    // The ETag goes only with a valid local file, else a 304 would leave nothing usable.
    EXPECT_EQ(ifNoneMatch("gone.srs"), "");
    EXPECT_EQ(readFile(path("gone.srs")), "SRS\x01gone-new");
    EXPECT_EQ(ifNoneMatch("broken.srs"), "");
    EXPECT_EQ(readFile(path("broken.srs")), "SRS\x01broken-new");

    EXPECT_EQ(readFile(path("html.srs")), "SRS\x01html-old");
    EXPECT_EQ(readFile(path("short.srs")), "SRS\x01short-old");
    EXPECT_EQ(readFile(path("noetag.srs")), "SRS\x01noetag");
    // The old ETag described the content that was just replaced. Kept, it could bring a 304 for a
    // body that is no longer on disk.
    EXPECT_EQ(etag("noetag.srs"), std::nullopt);
    EXPECT_EQ(readFile(path("twoetags.srs")), "SRS\x01two");
    EXPECT_EQ(etag("twoetags.srs"), QStringLiteral("\"kept\""));
    for (const char *name : {"missing.srs", "big.srs", "cut.srs", "plain.srs"})
        EXPECT_FALSE(QFile::exists(path(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/plain.srs")).empty());
    for (const char *name : {"ok", "gone", "broken", "noetag", "twoetags"})
        EXPECT_FALSE(QFile::exists(path(QString::fromLatin1(name) + ".srs.new"))) << name;

    // The time is stored although several files failed, so a partly successful run counts for the
    // daily limit.
    EXPECT_EQ(prefs->getInt(RuleSetUpdater::lastRefreshKey), now());
    EXPECT_FALSE(RuleSetUpdater::isRunning());
}

TEST_F(RuleSetUpdaterTest, DailyLimit)
{
    server.route("GET", "/a.srs", rawReply(200, "SRS\x01a"));
    RuleSetUrls urls;
    urls.set(QStringLiteral("a.srs"), url(QStringLiteral("a.srs")));
    const qint64 hour = 3'600'000;
    struct Case {
        const char *name;
        std::optional<qint64> lastAgo; // none: never refreshed
        int expected;
    };
    // The limit lies between the two past cases: 23 hours is 82,800,000 ms and blocks, 25 hours is
    // 90,000,000 ms and does not. A stored time ahead of the clock must not block either, or a
    // clock that was set back would stop updates until it caught up.
    const Case cases[] = {
        {"never", std::nullopt, 1},
        {"23 h ago", 23 * hour, 0},
        {"25 h ago", 25 * hour, 1},
        {"in the future", -hour, 1},
    };
    for (const Case &c : cases) {
        // Each case starts without the file, so what an earlier case wrote plays no part.
        QFile::remove(path(QStringLiteral("a.srs")));
        if (c.lastAgo)
            prefs->setInt(RuleSetUpdater::lastRefreshKey, now() - *c.lastAgo);
        else
            prefs->remove(RuleSetUpdater::lastRefreshKey);
        // The server counts over the whole test, so each case compares the difference. A blocked
        // run must send nothing, not just write nothing.
        const int before = server.requestCount();
        auto run = updater();
        EXPECT_EQ(awaitTask(run.downloadRuleSets(urls)), c.expected) << c.name;
        EXPECT_EQ(server.requestCount() - before, c.expected) << c.name;
        if (c.expected) {
            EXPECT_EQ(prefs->getInt(RuleSetUpdater::lastRefreshKey), now()) << c.name;
        }
    }
}

TEST_F(RuleSetUpdaterTest, NothingToRunStoresNoTime)
{
    auto run = updater();
    EXPECT_EQ(awaitTask(run.updateRuleSets({})), 0) << "empty map, nothing stored";
    // This is valid JSON with the wrong root type; it is read as an empty map.
    prefs->setString(ConfigHelper::urlsKey, QStringLiteral("[\"not an object\"]"));
    EXPECT_EQ(awaitTask(run.updateRuleSets({})), 0);
    // Storing a time after a run that did nothing would hold back the next real download for a
    // day.
    EXPECT_FALSE(prefs->containsKey(RuleSetUpdater::lastRefreshKey));

    RuleSetUrls urls;
    urls.set(QStringLiteral("a.srs"), url(QStringLiteral("a.srs")));
    // There are URLs this time, but nowhere to write, so the run must end before any request is
    // sent.
    auto noDirectory = updater(std::nullopt);
    EXPECT_EQ(awaitTask(noDirectory.updateRuleSets(urls)), 0);
    EXPECT_FALSE(prefs->containsKey(RuleSetUpdater::lastRefreshKey));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RuleSetUpdaterTest, StoredMapIsUsedWhenNoneIsGiven)
{
    server.route("GET", "/a.srs", rawReply(200, "SRS\x01a"));
    // Only the first entry is usable. The others have an empty name, an empty URL and a URL that
    // is a number, and each is dropped without losing the good one.
    prefs->setString(ConfigHelper::urlsKey,
                     QStringLiteral(R"({"a.srs":"%1","":"https://x/y.srs","b.srs":"","c.srs":7})").arg(url("a.srs")));
    auto run = updater();
    const RuleSetUrls loaded = awaitTask(run.loadRuleSetUrls());
    ASSERT_EQ(loaded.size(), 1u);
    // An empty map as the argument makes the updater fall back to the stored one.
    EXPECT_EQ(awaitTask(run.updateRuleSets({})), 1);
    EXPECT_EQ(readFile(path("a.srs")), "SRS\x01a");

    // Text that does not parse gives an empty map and no exception.
    prefs->setString(ConfigHelper::urlsKey, QStringLiteral("{broken"));
    EXPECT_TRUE(awaitTask(run.loadRuleSetUrls()).isEmpty());
}

// The stored map is the user's file, not ours: its names are checked again before they become
// file names, as those from a configuration are.
TEST_F(RuleSetUpdaterTest, StoredNamesAreCheckedAgain)
{
    server.route("GET", "/a.srs", rawReply(200, "SRS\x01a"));
    // The refused names all point at a URL that works, so only the check of the name keeps them
    // from becoming files.
    Json stored = Json::object();
    for (const char *bad :
         {"../escape.srs", "sub/dir.srs", "back\\slash.srs", "..", "line\nbreak.srs", "bell\a.srs", "nul\u0000.srs", "plain.txt"})
        stored[bad] = url("a.srs").toStdString();
    stored["a.srs"] = url("a.srs").toStdString();
    prefs->setString(ConfigHelper::urlsKey, QString::fromStdString(stored.dump()));
    auto run = updater();
    const RuleSetUrls loaded = awaitTask(run.loadRuleSetUrls());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.entries().at(0).first, "a.srs");
    EXPECT_EQ(awaitTask(run.updateRuleSets({})), 1);
    // Hidden files are listed too, so a refused name that was written with a leading dot would
    // also be counted.
    EXPECT_EQ(QDir(rules.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // This path lies outside the rules directory, where the listing above would not see it.
    EXPECT_FALSE(QFileInfo::exists(rules.filePath("../escape.srs")));
}

TEST_F(RuleSetUpdaterTest, SecondRunWhileOneDownloadsAnswersZero)
{
    server.route("GET", "/a.srs", rawReply(200, "SRS\x01a").held());
    RuleSetUrls urls;
    urls.set(QStringLiteral("a.srs"), url(QStringLiteral("a.srs")));
    // Two separate updaters are used to show that the running mark belongs to the process and not
    // to one object.
    auto first = updater();
    auto second = updater();
    auto running = first.updateRuleSets(urls);
    // Once the server holds the reply, the first run is certainly in the middle of its download.
    ASSERT_TRUE(server.waitForHeld(1));
    EXPECT_TRUE(RuleSetUpdater::isRunning());
    // The second run answers at once and does not queue behind the first; the reply is still held,
    // so waiting for it would never end.
    EXPECT_EQ(awaitTask(second.updateRuleSets(urls)), 0);
    server.releaseAll();
    EXPECT_EQ(awaitTask(std::move(running)), 1);
    EXPECT_FALSE(RuleSetUpdater::isRunning());
}

TEST_F(RuleSetUpdaterTest, StalledBodyEndsAtTheBodyTimeLimit)
{
    // The head promises more than ever comes.
    server.route("GET", "/stall.srs", rawReply(200, "SRS\x01").withHeader("Content-Length", "100000"));
    // Comes after the stalled file in the map, so it is written only if the run goes on after a
    // timeout.
    server.route("GET", "/next.srs", rawReply(200, "SRS\x01next"));
    limits.bodyTimeout = std::chrono::seconds(60);
    RuleSetUrls urls;
    urls.set(QStringLiteral("stall.srs"), url(QStringLiteral("stall.srs")));
    urls.set(QStringLiteral("next.srs"), url(QStringLiteral("next.srs")));

    auto run = updater();
    std::optional<int> written;
    auto task = downloadInto(run, urls, &written);
    // The clock starts to move only after the request has arrived, so the time that passes belongs
    // to the reply and not to the connection.
    ASSERT_TRUE(server.waitForRequests(1));
    // Virtual time moves one second per turn until the run ends; the head limit is an hour away.
    const auto start = clock.now().millisSinceEpoch();
    // The cap of 600 turns is ten times the 60-second limit, so a run that never ends fails the
    // test and does not hang it.
    for (int i = 0; i < 600 && !written; ++i) {
        // The sockets are real, so each virtual second leaves up to 10 ms of real time for their
        // events.
        test::waitUntil([&] { return written.has_value(); }, 10);
        clock.advance(std::chrono::seconds(1));
    }
    test::waitUntil([&] { return written.has_value(); });
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 1);
    // At least 60 virtual seconds must have passed, which rules out that the stalled download
    // ended early for some other reason.
    EXPECT_GE(clock.now().millisSinceEpoch() - start, 60'000);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("stall.srs"))));
    EXPECT_EQ(readFile(path(QStringLiteral("next.srs"))), "SRS\x01next");
}

TEST_F(RuleSetUpdaterTest, RefreshUsesTheUrlsOfTheLastPreparation)
{
    server.route("GET", "/geoip-cn.srs", rawReply(200, "SRS\x01downloaded"));
    // The refresh at the end is static and takes no arguments, so the store and the rules
    // directory have to be installed as the shared ones first.
    setSharedPreferences(prefs);
    RuleSetHelper::setInstance(test::ruleSetHelperFor(rules.path(), [](const QString &) { return QByteArray(); }));
    ConfigHelper::resetInstance();
    // The extra pair of braces makes the rule set a list with one object in it.
    const Json config = {{"route", {{"rule_set", {{{"type", "remote"}, {"url", fromQString(url("geoip-cn.srs"))}}}}}}};
    // The rule-set step remembers the URL even though it leaves the entry remote; the refresh
    // below relies on that.
    const QString prepared = awaitTask(ConfigHelper::instance().applyLocalRuleSets(encodeTunnelConfig(config)));
    EXPECT_EQ(decodeTunnelConfig(prepared)["route"]["rule_set"][0]["type"], "remote") << "nothing bundled, no file yet";

    awaitTask(RuleSetUpdater::runRuleSetRefresh());
    EXPECT_EQ(readFile(path("geoip-cn.srs")), "SRS\x01downloaded");
    EXPECT_EQ(prefs->getInt(RuleSetUpdater::lastRefreshKey), now());

    // This fixture's TearDown ends only virtual time, so the shared objects installed above have
    // to be taken down here, or later tests would meet them.
    ConfigHelper::resetInstance();
    RuleSetHelper::setInstance(nullptr);
    resetSharedPreferences();
}

} // namespace
} // namespace tv
