// The local store: what it loads (and what it ignores), the order of notify and write, the
// tap switch and the time rules on a virtual clock, legal documents, ticket marks, the wipe.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "session/local_store.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"
#include "shell/kit/app_theme.h"
#include "testkit/disk_full.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

using test::awaitTask;
using test::DiskFull;
using Mode = LocalStore::ThemeMode;
namespace keys = prefkeys;

// 2026-01-01T00:00:00Z, the virtual clock's start.
constexpr std::int64_t kStartMs = 1767225600000;

// Tests LocalStore on a real preferences file in a temporary directory and a virtual clock. make()
// builds a store on the fixture's open preferences and waits until it has loaded; reopen() reads
// the file anew, and reload() puts a store on that, which stands for a restart. The tests can so
// compare what the store shows, what the open preferences hold and what reached the disk. The
// clock is global and is put in place before the file is opened, then taken out again in TearDown
// because it dies with the fixture.
class LocalStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before any store exists, so the save times and expiry checks below run on
        // virtual time.
        Clock::setInstance(&clock);
        prefs = reopen();
    }
    // The global pointer would otherwise be left pointing at a member of a destroyed fixture.
    void TearDown() override { Clock::setInstance(nullptr); }

    // Shows what reached the disk, as opposed to prefs, which can hold changes that could not be
    // written.
    std::shared_ptr<PreferencesStore> reopen() { return awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))); }

    // Without an argument the store shares prefs with the test, so values a test puts there by
    // hand are what the store loads. The sink captures the fixture, so a store must not outlive
    // it.
    std::unique_ptr<LocalStore> make(std::shared_ptr<PreferencesStore> p = {})
    {
        LocalStore::Environment env;
        env.preferences = p ? p : prefs;
        env.appVersion = [] { return QStringLiteral("2.4.1"); };
        env.deviceDescriptor = [] { return Json{{"name", "m"}, {"serial", "s"}, {"system", "x"}}; };
        env.routeModeSink = [this](bool global) { routeModes.push_back(global); };
        auto store = std::make_unique<LocalStore>(env);
        // Loading is asynchronous; a getter asked before this point could still show the defaults.
        awaitTask(store->ready());
        return store;
    }
    // A fresh store on the file as it is on disk.
    std::unique_ptr<LocalStore> reload() { return make(reopen()); }

    QTemporaryDir dir;
    VirtualClock clock;
    std::shared_ptr<PreferencesStore> prefs;
    // The values the sink received, oldest first, across each store a test makes.
    std::vector<bool> routeModes;
};

TEST_F(LocalStoreTest, FreshInstallStartsWithDefaults)
{
    auto store = make();
    EXPECT_TRUE(store->isReady());
    EXPECT_EQ(store->themeMode(), Mode::System);
    EXPECT_FALSE(store->hasThemePreference());
    EXPECT_FALSE(store->appLocale());
    EXPECT_FALSE(store->isGlobalRouteMode());
    EXPECT_EQ(routeModes, std::vector<bool>{false}) << "the client's flag is set at load";
    EXPECT_FALSE(store->showServiceLogs());
    EXPECT_FALSE(store->serverList());
    EXPECT_FALSE(store->cachedMembership());
    EXPECT_TRUE(store->ticketLastSeen().empty());
    // Nothing known counts as the cautious answer: no expiry means expired, and no saved
    // configuration means stale.
    EXPECT_TRUE(store->isMembershipExpired());
    EXPECT_TRUE(store->isEncodedConfigStale());
    EXPECT_EQ(store->versionLabel(), QStringLiteral("v2.4.1"));
    EXPECT_EQ(store->deviceDescriptor()->at("serial"), "s");
}

TEST_F(LocalStoreTest, StoredSettingsAndCachesComeBack)
{
    {
        auto store = make();
        store->setThemeMode(Mode::Dark);
        store->setAppLanguage(QStringLiteral("zh_SG"));
        store->setGlobalRouteMode(true);
        store->saveConnectionConfig(QStringLiteral("ZW5j"));
        store->saveServerList(Json::parse(R"([{"name":"a"}])"));
        store->setSelectedZone(QStringLiteral("JP"));
        store->saveMembership(Json{{"expired_at", "2026-02-01T00:00:00Z"}});
        store->saveProducts(Json::parse(R"([{"id":1}])"));
        store->saveDownline(Json{{"total", 3}});
        store->saveSupportTickets(Json::parse(R"([{"id":"t1"}])"));
        store->markTicketSeen(QStringLiteral("t1"), QStringLiteral("2026-01-01T10:00:00Z"));
    }
    // Saving settings and caches leaves no auth token behind in the preferences.
    EXPECT_FALSE(prefs->containsKey(keys::authToken));
    // The first store ended with its block, so what follows can come from the file alone.
    auto store = reload();
    EXPECT_EQ(store->themeMode(), Mode::Dark);
    EXPECT_EQ(store->appLocaleTag(), QStringLiteral("zh_SG"));
    EXPECT_TRUE(store->isGlobalRouteMode());
    EXPECT_EQ(routeModes.back(), true);
    EXPECT_EQ(store->encodedConfig(), QStringLiteral("ZW5j"));
    // The clock has not moved in this test, so the save time is the virtual start itself.
    EXPECT_EQ(store->encodedConfigSavedAt()->millisSinceEpoch(), kStartMs);
    EXPECT_EQ(store->serverList()->at(0).at("name"), "a");
    EXPECT_EQ(store->selectedZone(), QStringLiteral("JP"));
    // Not saved on its own: it was taken from the expired_at of the membership saved above.
    EXPECT_EQ(store->membershipExpiresAt(), QStringLiteral("2026-02-01T00:00:00Z"));
    EXPECT_FALSE(store->isMembershipExpired());
    EXPECT_EQ(store->cachedProducts()->size(), 1u);
    EXPECT_EQ(store->cachedDownline()->at("total"), 3);
    EXPECT_EQ(store->cachedSupportTickets()->at(0).at("id"), "t1");
    EXPECT_EQ(store->ticketLastSeen().at(QStringLiteral("t1")), QStringLiteral("2026-01-01T10:00:00Z"));
}

TEST_F(LocalStoreTest, ThemeIsReadOnlyWhenTheUserChoseOne)
{
    struct Case {
        const char *name;
        std::function<void(PreferencesStore &)> stored;
        Mode expected;
    };
    // The stored mode counts only beside a preference flag that is a real boolean, so the text
    // "true" is not enough. The mode is found as a word inside the value, which lets
    // "ThemeMode.light" load as Light, and an unknown word falls back to System.
    const std::vector<Case> cases = {
        {"mode without preference", [](PreferencesStore &p) { p.setString(keys::themeMode, "dark"); }, Mode::System},
        {"dark",
         [](PreferencesStore &p) {
             p.setString(keys::themeMode, "dark");
             p.setBool(keys::hasThemePreference, true);
         },
         Mode::Dark},
        {"word inside",
         [](PreferencesStore &p) {
             p.setString(keys::themeMode, "ThemeMode.light");
             p.setBool(keys::hasThemePreference, true);
         },
         Mode::Light},
        {"unknown word",
         [](PreferencesStore &p) {
             p.setString(keys::themeMode, "blue");
             p.setBool(keys::hasThemePreference, true);
         },
         Mode::System},
        {"preference as text",
         [](PreferencesStore &p) {
             p.setString(keys::themeMode, "dark");
             p.setString(keys::hasThemePreference, "true");
         },
         Mode::System},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        // Empties the store first, so a flag left by the row before cannot make this row's mode
        // count.
        prefs->clear();
        t.stored(*prefs);
        EXPECT_EQ(make()->themeMode(), t.expected);
    }
}

TEST_F(LocalStoreTest, DamagedValuesAreIgnoredOneByOne)
{
    // Each damaged value leaves only its own field empty; the good ones around it still load.
    prefs->setString(keys::serverList, "{\"not\":\"a list\"}");
    // A list of the right shape with the wrong entries: its items are numbers, not maps, so the
    // list is dropped, whereas the bonuses below hold a map and load.
    prefs->setString(keys::cachedProducts, "[1, 2]");
    prefs->setString(keys::cachedMembership, "[]");
    prefs->setString(keys::cachedReferralRules, "not json");
    prefs->setString(keys::cachedCommissionHistory, "");
    // The wrong stored type rather than bad text: a number where the zone's text belongs. The next
    // line does the same to a boolean.
    prefs->setInt(keys::selectedZone, 4);
    prefs->setString(keys::routeModeGlobal, "yes");
    prefs->setString(keys::supportTicketLastSeen, "[\"t\"]");
    prefs->setString(keys::cachedBonuses, "[{\"id\":1}]");
    prefs->setString(keys::cachedReferralStats, "{\"clicks\":4}");
    prefs->setString(keys::encodedConfig, "ZW5j");
    // The text of the configuration survives an unreadable save time, but without a time its age
    // is unknown and it counts as stale.
    prefs->setString(keys::encodedConfigSavedAt, "yesterday");

    auto store = make();
    EXPECT_FALSE(store->serverList());
    EXPECT_FALSE(store->cachedProducts());
    EXPECT_FALSE(store->cachedMembership());
    EXPECT_FALSE(store->cachedReferralRules());
    EXPECT_FALSE(store->cachedCommissionHistory());
    EXPECT_FALSE(store->selectedZone());
    EXPECT_FALSE(store->isGlobalRouteMode());
    EXPECT_TRUE(store->ticketLastSeen().empty());
    EXPECT_EQ(store->cachedBonuses()->size(), 1u);
    EXPECT_EQ(store->cachedReferralStats()->at("clicks"), 4);
    EXPECT_EQ(store->encodedConfig(), QStringLiteral("ZW5j"));
    EXPECT_FALSE(store->encodedConfigSavedAt());
    EXPECT_TRUE(store->isEncodedConfigStale());

    // Ticket marks keep every entry, values as text.
    prefs->setString(keys::supportTicketLastSeen, "{\"a\":\"2026-01-01T00:00:00Z\",\"b\":17}");
    // The number 17 comes back as the text "17", so an odd value does not cost the entry or its
    // neighbours.
    const auto marks = make()->ticketLastSeen();
    EXPECT_EQ(marks.at(QStringLiteral("b")), QStringLiteral("17"));
}

TEST_F(LocalStoreTest, SettersNotifyBeforeTheyWriteExceptTheLanguage)
{
    struct Case {
        const char *name;
        std::function<void(LocalStore &)> change;
        QString key;
        // Whether the key is already in the preferences at the first changed(). The language is
        // the exception here, since it takes effect only once it is written; the other setters
        // show the new value first.
        bool writtenWhenNotified;
    };
    const std::vector<Case> cases = {
        {"language", [](LocalStore &s) { s.setAppLanguage("fil"); }, keys::appLanguage, true},
        {"theme", [](LocalStore &s) { s.setThemeMode(Mode::Light); }, keys::themeMode, false},
        {"route mode", [](LocalStore &s) { s.setGlobalRouteMode(true); }, keys::routeModeGlobal, false},
        {"zone", [](LocalStore &s) { s.setSelectedZone("US"); }, keys::selectedZone, false},
        {"config", [](LocalStore &s) { s.saveConnectionConfig("YQ=="); }, keys::encodedConfig, false},
        {"servers", [](LocalStore &s) { s.saveServerList(Json::array()); }, keys::serverList, false},
        {"commissions", [](LocalStore &s) { s.saveCommissionStats(Json::object()); }, keys::cachedCommissionStats, false},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        prefs->clear();
        auto store = make();
        std::vector<bool> writtenAtNotify;
        // The slot runs inside the emit, so containsKey() answers for that very moment and not for
        // the end of the setter.
        QObject::connect(store.get(), &LocalStore::changed, [&] { writtenAtNotify.push_back(prefs->containsKey(t.key)); });
        t.change(*store);
        ASSERT_FALSE(writtenAtNotify.empty());
        // The first signal decides; a setter may announce itself again later, when the key is
        // there.
        EXPECT_EQ(writtenAtNotify.front(), t.writtenWhenNotified);
        // Whatever the order of signal and write, the key is in the file by the time the setter
        // returns.
        EXPECT_TRUE(reopen()->containsKey(t.key));
    }
}

TEST_F(LocalStoreTest, FailedWritesAreLoggedAndTheNewValueStaysForThisRun)
{
    auto store = make();
    // Written while the disk still has room, so the failed wipe below has something in the file
    // that it cannot remove.
    store->saveServerList(Json::array({Json::object()}));
    LogCapture log;
    {
        // The disk is full to the end of this block; the language is set again after it and then
        // succeeds.
        DiskFull full;
        store->setGlobalRouteMode(true);
        store->saveProducts(Json::parse(R"([{"id":9}])"));
        // The one setter here that reports its failure to the caller, as it keeps the old language
        // when the write fails.
        EXPECT_FALSE(store->setAppLanguage(QStringLiteral("de")));
        store->clearAccountData();
    }
    EXPECT_TRUE(store->isGlobalRouteMode());
    EXPECT_EQ(routeModes.back(), true) << "the client uses the new mode anyway";
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to persist route mode: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to persist products: ")));
    EXPECT_FALSE(store->appLocale()) << "the language changes only once written";
    // Memory and file differ from here on: this run uses the global mode, while a restart would
    // not find it.
    EXPECT_FALSE(reopen()->containsKey(keys::routeModeGlobal));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to persist account data wipe: ")));
    EXPECT_FALSE(store->serverList()) << "the wipe holds for this run";
    EXPECT_TRUE(reopen()->containsKey(keys::serverList)) << "the file keeps what it had";
    EXPECT_TRUE(store->setAppLanguage(QStringLiteral("de")));
}

// A sign-out's wipe on a full disk is not taken back: it holds in memory, goes with the next
// write that succeeds, and a restart before then finds none of the account's stored data, even
// while the disk is still full.
TEST_F(LocalStoreTest, AWipeThatCouldNotBeWrittenNeverComesBackAfterARestart)
{
    // The account data this test saves itself, checked by key in the preferences and by getter in
    // the store.
    const QString accountKeys[] = {keys::encodedConfig, keys::serverList, keys::cachedDownlineData, keys::cachedSupportTickets};
    // Takes the preferences as an argument so the same check serves the file read anew and the
    // copy a store holds in memory.
    const auto holdsAccountData = [&](const PreferencesStore &p) {
        for (const QString &key : accountKeys)
            if (p.containsKey(key))
                return true;
        return false;
    };
    const auto shows = [](const LocalStore &s) {
        return s.encodedConfig() || s.serverList() || s.cachedDownline() || s.cachedSupportTickets();
    };
    struct Case {
        const char *name;
        bool restartWhileFull; // else a write of this run succeeds first
    };
    for (const Case c : {Case{"a later write of the same run", false}, Case{"a restart while the disk is full", true}}) {
        SCOPED_TRACE(c.name);
        // Both rows use the same file, so the second must not start from what the first left.
        prefs->clear();
        prefs = reopen();
        auto store = make();
        store->setThemeMode(Mode::Dark);
        store->saveConnectionConfig(QStringLiteral("QUFB"));
        store->saveServerList(Json::array({Json{{"id", 1}}}));
        store->saveDownline(Json{{"total", 3}});
        store->saveSupportTickets(Json::parse(R"([{"id":"t1"}])"));
        // Without this the later checks for missing data would pass even if nothing had been
        // saved.
        ASSERT_TRUE(holdsAccountData(*reopen()));
        {
            DiskFull full;
            // The file cannot change now, so the account's data are still in it; the store must
            // stop showing them all the same.
            store->clearAccountData();
            EXPECT_FALSE(shows(*store));
            if (c.restartWhileFull) {
                // The old store goes first, as at the end of a run, so what the new one shows was
                // loaded and not carried over.
                store.reset();
                store = reload();
                EXPECT_FALSE(shows(*store)) << "the next start shows nothing of the account";
                EXPECT_EQ(store->themeMode(), Mode::Dark) << "the App's own settings stay";
            } else {
                store->setGlobalRouteMode(true); // fails too, and the wipe still holds
                // Looks at the preferences in memory: a further failed write must not bring the
                // wiped keys back there.
                EXPECT_FALSE(holdsAccountData(*store->preferences()));
            }
        }
        // The next write that succeeds takes the wipe with it.
        store->setThemeMode(Mode::Light);
        EXPECT_FALSE(holdsAccountData(*reopen()));
        auto restarted = reload();
        EXPECT_FALSE(shows(*restarted));
        EXPECT_EQ(restarted->themeMode(), Mode::Light);
        // The due wipe is marked by a file beside the preferences. A mark left behind would make
        // the next start wipe again, and that would hit the data of the next account, as the lines
        // below check.
        EXPECT_FALSE(QFile::exists(dir.filePath("prefs.ini.wipe-due"))) << "nothing is due any more";
        // Another account's data saved now stay through the next start.
        restarted->saveServerList(Json::array({Json{{"id", 2}}}));
        EXPECT_TRUE(reload()->serverList());
        // Both stores are let go before the next row clears and reopens the same file.
        restarted.reset();
        store.reset();
    }
}

TEST_F(LocalStoreTest, FiveQuickTapsSwitchTheServiceLogOn)
{
    struct Case {
        const char *name;
        std::vector<int> gapsMs; // before each tap
        bool on;
    };
    // The window runs from the tap before, not from the first: gaps of 1999 ms spread five taps
    // over 7996 ms and still count. A gap of 2100 ms starts a new count, so four taps, a pause and
    // four more reach four and not eight.
    const std::vector<Case> cases = {
        {"five quick taps", {0, 300, 300, 300, 300}, true},
        {"each just inside the window", {0, 1999, 1999, 1999, 1999}, true},
        {"four, a pause, four", {0, 100, 100, 100, 2100, 100, 100, 100}, false},
        {"four taps only", {0, 100, 100, 100}, false},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        prefs->clear();
        auto store = make();
        for (int gap : t.gapsMs) {
            // The time passes before the tap, so the first gap of a row comes before any tap on
            // its new store.
            clock.advance(Millis(gap));
            store->registerServiceLogTap();
        }
        EXPECT_EQ(store->showServiceLogs(), t.on);
        // The switch is stored, not just held by the running store.
        EXPECT_EQ(reload()->showServiceLogs(), t.on);
        if (t.on) {
            // Five seconds is longer than the window, yet the count stays: it starts again at a
            // later tap and not with the passing of time.
            clock.advance(Millis(5000));
            EXPECT_EQ(store->serviceLogTapCount(), 5) << "switching on does not reset the count";
        }
    }
}

TEST_F(LocalStoreTest, ConfigurationAgeCountsFromTheFirstSaveOfTheSameText)
{
    auto store = make();
    store->saveConnectionConfig(QStringLiteral("QUFB"));
    // One hour on, the same text is saved again. If that renewed the save time, the checks below
    // would come out an hour short of the limit.
    clock.advance(Millis(3'600'000));
    store->saveConnectionConfig(QStringLiteral("QUFB"));
    EXPECT_EQ(store->encodedConfigSavedAt()->millisSinceEpoch(), kStartMs) << "a repeat keeps the old time";
    // The hour already passed is taken off, so the age is now exactly the limit, which is still
    // fresh. One more millisecond makes it stale.
    clock.advance(Millis(LocalStore::encodedConfigMaxAgeMs - 3'600'000));
    EXPECT_FALSE(store->isEncodedConfigStale()) << "exactly 24 hours is not stale";
    clock.advance(Millis(1));
    EXPECT_TRUE(store->isEncodedConfigStale());
    EXPECT_EQ(reload()->encodedConfigSavedAt()->millisSinceEpoch(), kStartMs);

    // A different text starts a new age, with the save time 24 hours and 1 ms after the start.
    store->saveConnectionConfig(QStringLiteral("QkJC"));
    EXPECT_FALSE(store->isEncodedConfigStale());
    // The wall clock goes back to a day before the start, so the save time lies about two days
    // ahead. The negative age must not be taken for an old one.
    clock.setWallTime(Instant::fromMillisSinceEpoch(kStartMs - 86'400'000, true));
    EXPECT_FALSE(store->isEncodedConfigStale()) << "a save time in the future counts as fresh";
    store->clearCachedConfig();
    EXPECT_TRUE(store->isEncodedConfigStale());
    // The save time goes together with the text; left alone it could be read as the age of a later
    // configuration.
    EXPECT_FALSE(reopen()->containsKey(keys::encodedConfigSavedAt));
}

TEST_F(LocalStoreTest, MembershipExpiryIsReadAsUtcWhenItNamesNoZone)
{
    // Far from UTC, so a zone-less time read as local time would give another answer.
    const QByteArray oldTz = qgetenv("TZ");
    // Tokyo is nine hours ahead of UTC. Read as local time, 00:30 without a zone would be 15:30
    // UTC of the day before and so expired; read as UTC it is half an hour ahead and valid. With
    // its offset, 08:30+09:00 is 23:30 UTC of the day before, hence expired.
    qputenv("TZ", "Asia/Tokyo");
    ::tzset();
    struct Case {
        const char *name;
        std::optional<QString> expiry;
        bool expired;
    } cases[] = {
        {"none", std::nullopt, true},
        {"unreadable", QStringLiteral("soon"), true},
        {"past", QStringLiteral("2025-12-31T23:59:59Z"), true},
        {"future", QStringLiteral("2026-01-01T00:00:01Z"), false},
        {"zone-less, thirty minutes ahead in UTC", QStringLiteral("2026-01-01T00:30:00"), false},
        {"offset", QStringLiteral("2026-01-01T08:30:00+09:00"), true},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        prefs->clear();
        // The row without an expiry leaves the key out altogether, which is not the same as an
        // unreadable value.
        if (t.expiry)
            prefs->setString(keys::membershipExpiredAt, *t.expiry);
        EXPECT_EQ(make()->isMembershipExpired(), t.expired);
    }
    // A null array means the variable was not set, an empty one that it was set to nothing; each
    // is put back as it was. The zone belongs to the whole process and would change later tests.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    ::tzset();

    // A membership without an expiry keeps the one known before.
    auto store = make();
    store->saveMembership(Json{{"expired_at", "2026-03-01T00:00:00Z"}});
    // This membership names no expiry. The cached map is replaced by it, but the expiry saved on
    // its own stays at 1 March.
    store->saveMembership(Json{{"plan", "MON"}});
    EXPECT_EQ(store->membershipExpiresAt(), QStringLiteral("2026-03-01T00:00:00Z"));
    EXPECT_EQ(reload()->cachedMembership()->at("plan"), "MON");
    // Unlike a membership without an expiry, clearing takes the separate expiry away too.
    store->clearMembership();
    EXPECT_FALSE(reopen()->containsKey(keys::membershipExpiredAt));
}

TEST_F(LocalStoreTest, OnlyCompleteLegalDocumentsAreCached)
{
    // The spaces around the hash are there to show that it is trimmed when stored on its own: "
    // h1 " is kept as "h1".
    const Json complete = {{"user_agreement", "ua"}, {"privacy_policy", "pp"}, {"hash", "  h1 "}};
    struct Case {
        const char *name;
        Json documents;
        bool saved;
    };
    // Documents are accepted as a list with a map that has both texts, and a text of spaces counts
    // as missing. The complete row must stay last, because the checks after the loop read what it
    // saved.
    const std::vector<Case> cases = {
        {"empty list", Json::array(), false},
        {"not a list", complete, false},
        {"blank policy", Json::array({{{"user_agreement", "ua"}, {"privacy_policy", "   "}}}), false},
        {"no agreement", Json::array({{{"privacy_policy", "pp"}}}), false},
        {"only non-maps", Json::array({"x", 3}), false},
        {"complete, with a stray entry", Json::array({complete, "x"}), true},
    };
    auto store = make();
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        // Cleared in each pass, so the key can be there only if this row's documents were saved.
        prefs->clear();
        LogCapture log;
        EXPECT_EQ(store->saveLegalDocuments(t.documents), t.saved);
        EXPECT_EQ(prefs->containsKey(keys::legalDocuments), t.saved);
        // A refusal must leave a line in the log and a save must not, so the two expectations are
        // opposites.
        EXPECT_EQ(log.contains(QStringLiteral("Refusing to cache incomplete legal documents")), !t.saved);
    }
    EXPECT_EQ(prefs->getString(keys::legalDocumentsHash), QStringLiteral("h1"));
    EXPECT_EQ(prefs->getInt(keys::legalDocumentsSyncedAt), kStartMs);
    // The stray "x" is gone, while the map itself is unchanged, with the spaces still in its hash.
    EXPECT_EQ(store->loadLegalDocuments(), Json::array({complete}));

    // Changed behind the store's back: the same store notices, so loading reads the preferences
    // each time and keeps no copy of its own.
    prefs->setString(keys::legalDocuments, "[oops");
    LogCapture log;
    EXPECT_FALSE(store->loadLegalDocuments());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load legal documents: ")));
}

TEST_F(LocalStoreTest, TicketMarksOnlyMoveForward)
{
    // The mark each row starts from; rows that must not move it expect it back unchanged, letter
    // for letter.
    const QString stored = QStringLiteral("2026-01-01T10:00:00Z");
    struct Case {
        const char *name;
        QString id;
        QString time;
        // A later time is kept as the text it came in, so the last row ends without a zone. The
        // zone-less time equal to the mark is compared as UTC and does not replace it. A time with
        // a numeric offset leaves the mark alone, even 20:00+08:00, which is 12:00 UTC.
        QString expected; // the mark of "t1" afterwards
    } cases[] = {
        {"earlier", "t1", "2026-01-01T09:00:00Z", stored},
        {"equal", "t1", "2026-01-01T10:00:00", stored},
        {"numeric offset", "t1", "2026-01-01T20:00:00+08:00", stored},
        {"empty time", "t1", "", stored},
        {"empty id", "", "2026-01-02T00:00:00Z", stored},
        {"later, zone-less", "t1", "2026-01-01T10:00:01", "2026-01-01T10:00:01"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        prefs->clear();
        auto store = make();
        store->markTicketSeen(QStringLiteral("t1"), stored);
        // The second mark is the one under test. For the empty id the row checks that the mark of
        // "t1" is untouched.
        store->markTicketSeen(t.id, t.time);
        EXPECT_EQ(store->ticketLastSeen().at(QStringLiteral("t1")), t.expected);
        // Checked in the file as well, since a refused mark must not be written either.
        EXPECT_EQ(reload()->ticketLastSeen().at(QStringLiteral("t1")), t.expected);
    }
}

TEST_F(LocalStoreTest, WipeRemovesEveryAccountCacheAndKeepsTheSettings)
{
    auto store = make();
    store->setThemeMode(Mode::Dark);
    store->setAppLanguage(QStringLiteral("ru"));
    store->setGlobalRouteMode(true);
    // The clock stands still, so the five taps fall within the window and switch the service log
    // on; the wipe has to switch it off.
    for (int i = 0; i < 5; ++i)
        store->registerServiceLogTap();
    store->saveConnectionConfig(QStringLiteral("QQ=="));
    store->saveServerList(Json::array({Json::object()}));
    store->setSelectedZone(QStringLiteral("SG"));
    store->saveMembership(Json{{"expired_at", "2027-01-01T00:00:00Z"}});
    store->saveProducts(Json::array({Json::object()}));
    store->saveBonuses(Json::array({Json::object()}));
    store->saveReferralRules(Json::object());
    store->saveDownline(Json::object());
    store->saveCommissionStats(Json::object());
    store->saveCommissionHistory(Json::array());
    store->saveReferralStats(Json::object());
    store->saveSupportTickets(Json::array());
    store->saveLegalDocuments(Json::array({{{"user_agreement", "u"}, {"privacy_policy", "p"}, {"hash", "h"}}}));
    store->markTicketSeen(QStringLiteral("t"), QStringLiteral("2026-01-01T00:00:00Z"));
    // Account keys that this test sets through no setter of the store. They are written by hand so
    // that the wipe has to remove them too.
    for (const QString &key : {keys::userBonusStatus, keys::ticketLastSeenAt, keys::hasPurchasedProduct})
        prefs->setString(key, QStringLiteral("x"));
    prefs->setString(keys::currentUser, QStringLiteral("{}")); // the session's own, not the wipe's

    int notified = 0;
    QObject::connect(store.get(), &LocalStore::changed, [&] { ++notified; });
    // Taken just before the wipe, so the saves above are not counted.
    const auto writesBefore = prefs->fileWrites();
    store->clearAccountData();
    EXPECT_GT(notified, 0);
    EXPECT_EQ(prefs->fileWrites() - writesBefore, 1u) << "the whole wipe is one write of the file";

    // What must outlive a sign-out: the user's own settings, the ticket read marks and the
    // session's own key. The cached legal documents and the service-log switch are not in the list
    // and must go.
    const QStringList kept = {keys::appLanguage,           keys::themeMode,  keys::hasThemePreference, keys::routeModeGlobal,
                              keys::supportTicketLastSeen, keys::currentUser};
    // Both lists are sorted and compared whole, so a key the wipe forgot fails the test just as a
    // setting it took by mistake does. A new account key belongs in the setup above.
    QStringList left = reopen()->keys();
    left.sort();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(left, expected);

    // The file was checked by key; this checks that the running store dropped its own copies, with
    // the name printed for the one that stayed.
    for (const auto &[name, field] : std::vector<std::pair<const char *, const std::optional<Json> *>>{
             {"servers", &store->serverList()},
             {"membership", &store->cachedMembership()},
             {"products", &store->cachedProducts()},
             {"bonuses", &store->cachedBonuses()},
             {"rules", &store->cachedReferralRules()},
             {"downline", &store->cachedDownline()},
             {"commission stats", &store->cachedCommissionStats()},
             {"commission history", &store->cachedCommissionHistory()},
             {"referral stats", &store->cachedReferralStats()},
             {"tickets", &store->cachedSupportTickets()}})
        EXPECT_FALSE(field->has_value()) << name;
    EXPECT_FALSE(store->encodedConfig());
    EXPECT_FALSE(store->selectedZone());
    EXPECT_FALSE(store->membershipExpiresAt());
    EXPECT_EQ(store->ticketLastSeen().size(), 1u);
    // The switch is off after the wipe, but the tap count keeps its five.
    EXPECT_FALSE(store->showServiceLogs());
    EXPECT_EQ(store->serviceLogTapCount(), 5);
    EXPECT_EQ(store->themeMode(), Mode::Dark);
    EXPECT_EQ(store->appLocaleTag(), QStringLiteral("ru"));
    EXPECT_TRUE(store->isGlobalRouteMode());
}

TEST_F(LocalStoreTest, LanguageTagsAndDarkness)
{
    // The parsed parts keep the tag as stored, while localeTag is the form given out. The old
    // codes "iw" and "BU" are parsed as they stand and given out as "he" and "MM"; a third part
    // such as "extra" is dropped.
    struct Case {
        QString tag;
        QString language;
        QString country;
        QString localeTag;
    } cases[] = {
        {"zh_SG", "zh", "SG", "zh_SG"},
        {"fil", "fil", "", "fil"},
        {"en_GB_extra", "en", "GB", "en_GB"},
        {"iw_BU", "iw", "BU", "he_MM"},
    };
    auto store = make();
    for (const Case &t : cases) {
        SCOPED_TRACE(t.tag.toStdString());
        const LocaleId parsed = parseLanguageSetting(t.tag);
        EXPECT_EQ(parsed.language, t.language);
        EXPECT_EQ(parsed.country, t.country);
        store->setAppLanguage(t.tag);
        EXPECT_EQ(store->localeTag(), t.localeTag);
    }
    // An empty tag takes the choice back: the key is removed and not stored as an empty text.
    store->setAppLanguage(QString());
    EXPECT_FALSE(store->appLocale());
    EXPECT_FALSE(reopen()->containsKey(keys::appLanguage));

    // The theme is one instance for the whole process, so its value is kept here and put back at
    // the end for later tests.
    const bool systemDark = AppTheme::instance().systemDark();
    for (bool dark : {false, true}) {
        AppTheme::instance().setSystemDark(dark);
        EXPECT_EQ(store->isDarkMode(), dark) << "system follows the platform";
    }
    // The loop ended with a dark platform, so this toggle changes the mode from System to Dark but
    // not what the user sees. The next one goes to Light, and the store no longer follows the
    // platform.
    store->toggleDarkMode();
    EXPECT_EQ(store->themeMode(), Mode::Dark) << "system toggles to dark";
    EXPECT_TRUE(store->isDarkMode());
    store->toggleDarkMode();
    EXPECT_EQ(store->themeMode(), Mode::Light);
    EXPECT_FALSE(store->isDarkMode());
    AppTheme::instance().setSystemDark(systemDark);
}

TEST_F(LocalStoreTest, SharedPreferencesAreOneStoreOrMemoryWhenTheFileCannotOpen)
{
    resetSharedPreferences(dir.filePath("shared.ini"));
    // Both are asked for before either is awaited, so two callers at start must end up with the
    // same object even while the file is still being opened.
    auto first = sharedPreferences();
    auto second = sharedPreferences();
    auto a = awaitTask(std::move(first));
    EXPECT_EQ(a, awaitTask(std::move(second)));
    EXPECT_EQ(a->path(), dir.filePath("shared.ini"));

    // A plain file where a directory is needed: no path below it can be opened, whatever the
    // rights of the user running the test.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    resetSharedPreferences(dir.filePath("blocker/prefs.ini"));
    LogCapture log;
    // A file that cannot be opened does not fail the caller; it gets a working store whose empty
    // path tells that nothing is written.
    auto memory = awaitTask(sharedPreferences());
    EXPECT_TRUE(memory->path().isEmpty()) << "in memory";
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot open the preferences")));
    // Drops the shared store of this test, whose path lies in a directory that goes away with the
    // fixture.
    resetSharedPreferences();
}

// The screens that show the user's settings follow settingsChanged; an account area's cache
// (the holders' own copies) changes nothing they show and says nothing to them.
TEST_F(LocalStoreTest, OnlyTheSettingsAndMarksAScreenShowsAnnounceThemselvesAsSettings)
{
    // One store serves the rows in order, so the wipe follows rows that saved a zone and tickets.
    auto store = make();
    struct Case {
        const char *what;
        std::function<void(LocalStore &)> change;
        // Whether settingsChanged must come as well; changed() is expected from each row. The
        // support tickets count as a setting here, unlike the other saved caches.
        bool setting;
    };
    const Case cases[] = {
        {"theme", [](LocalStore &s) { s.setThemeMode(Mode::Dark); }, true},
        {"language", [](LocalStore &s) { s.setAppLanguage(QStringLiteral("de")); }, true},
        {"route mode", [](LocalStore &s) { s.setGlobalRouteMode(true); }, true},
        {"service-log tap", [](LocalStore &s) { s.registerServiceLogTap(); }, true},
        {"zone", [](LocalStore &s) { s.setSelectedZone(QStringLiteral("JP")); }, true},
        {"ticket read mark", [](LocalStore &s) { s.markTicketSeen(QStringLiteral("t"), QStringLiteral("2026-01-02T00:00:00Z")); },
         true},
        {"support tickets kept",
         [](LocalStore &s) {
             s.saveSupportTickets(Json::array({{{"id", 1}}}));
         },
         true},
        {"account wipe", [](LocalStore &s) { s.clearAccountData(); }, true},
        {"products",
         [](LocalStore &s) {
             s.saveProducts(Json::array({{{"id", "p"}}}));
         },
         false},
        {"server list",
         [](LocalStore &s) {
             s.saveServerList(Json::array({{{"id", "n"}}}));
         },
         false},
        {"membership",
         [](LocalStore &s) {
             s.saveMembership(Json{{"status", "active"}});
         },
         false},
        {"connection configuration", [](LocalStore &s) { s.saveConnectionConfig(QStringLiteral("cfg")); }, false},
        {"downline", [](LocalStore &s) { s.saveDownline(Json::object()); }, false},
    };
    for (const Case &c : cases) {
        int changes = 0;
        int settings = 0;
        // The slots write to counters of this pass, so both connections are cut before the pass
        // ends; a later emit would otherwise write to variables that are gone.
        const auto any = QObject::connect(store.get(), &LocalStore::changed, [&] { ++changes; });
        const auto shown = QObject::connect(store.get(), &LocalStore::settingsChanged, [&] {
            // Checks the order from inside the slot: a screen that follows settingsChanged is told
            // after changed() has gone out at least once.
            EXPECT_GT(changes, 0) << "after changed()";
            ++settings;
        });
        c.change(*store);
        QObject::disconnect(any);
        QObject::disconnect(shown);
        EXPECT_GT(changes, 0) << c.what;
        // Compared as yes or no, since one change may announce itself more than once.
        EXPECT_EQ(settings > 0, c.setting) << c.what;
    }
}

} // namespace
} // namespace tv
