// The server picker in the root view against the fake backend: countries grouped and sorted by
// their localized names, node counts, the automatic and country choices with the zone change,
// restricted countries, the picker's own probe run, and pictures.
#include "testkit/root_view_fixture.h"

#include <set>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "backend/shared_http_client.h"
#include "connection/screens/dashboard_screen.h"
#include "connection/nodes/latency_probe.h"
#include "connection/nodes/probe_queue.h"
#include "connection/screens/server_picker.h"
#include "core/async.h"
#include "l10n/app_localizations.h"
#include "shell/kit/app_dialog.h"
#include "l10n/region/country.h"
#include "shell/kit/haptics.h"
#include "testkit/refusing_port.h"
#include "session/membership_holder.h"
#include "session/catalogue_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

// Keeps the order of the groups, so a comparison with a written list checks the sorting as well as
// the names.
std::vector<QString> namesOf(const std::vector<CountryGroup> &groups)
{
    std::vector<QString> out;
    for (const CountryGroup &g : groups)
        out.push_back(g.name);
    return out;
}

// Eleven entries go in and nine are counted: the one with an empty country and the one without the
// field belong to no group. That leaves US 3, DE 2 and one each for GB, JP, CH and Netherlands.
TEST(ServerPickerGroups, CountriesByLocalizedNameWithTheirNodeCounts)
{
    Json servers = Json::array();
    // One entry spells its country out instead of using a code. Its name is still localized, to
    // Pays-Bas in French for instance, while the group keeps the spelling it was given as its key.
    for (const char *country : {"US", "DE", "GB", "", "JP", "DE", "CH", "Netherlands", "US", "US"})
        servers.push_back(Json{{"country", country}, {"zone", "z"}});
    servers.push_back(Json{{"zone", "no-country"}});

    struct Case {
        const char *locale;
        std::vector<QString> names;
    };
    const Case cases[] = {
        {"en", {"Germany", "Japan", "Netherlands", "Switzerland", "United Kingdom", "United States"}},
        {"de", {"Deutschland", "Japan", "Niederlande", "Schweiz", "Vereinigte Staaten", "Vereinigtes Königreich"}},
        // Plain text comparison: an accented capital sorts after every unaccented name.
        {"fr", {"Allemagne", "Japon", "Pays-Bas", "Royaume-Uni", "Suisse", "États-Unis"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(namesOf(groupServersByCountry(servers, c.locale)), c.names) << c.locale;

    // Keyed by the country value as it stands in the list, so this check depends neither on the
    // language's names nor on the order of the groups.
    std::map<QString, int> counts;
    for (const CountryGroup &g : groupServersByCountry(servers, "en"))
        counts[g.country] = g.count;
    EXPECT_EQ(counts, (std::map<QString, int>{{"CH", 1}, {"DE", 2}, {"GB", 1}, {"JP", 1}, {"Netherlands", 1}, {"US", 3}}));
}

// Tests call showDashboard, then openPicker, and read the picker through state, row and
// progressOf. The picker's zone changes are only recorded in zoneChanges, so a test sees what
// would be asked of the connection without one being restarted.
class ServerPickerTest : public RootViewTest {
protected:
    void SetUp() override
    {
        RootViewTest::SetUp();
        setLatencyProbeDomainForTests(QStringLiteral("probe.test"));
        // Port 0 lets the system choose a free port. The listener has to be listening before the
        // loop below, which reads the chosen number from serverPort().
        listener.listen(QHostAddress::LocalHost, 0);
        // Every node's probe stays on this machine: reached, except in these countries.
        for (const Json &entry : backend.state()["servers"]) {
            // SG is the country whose probes fail: its hosts lead to a port that refuses
            // connections, while the other hosts reach the listener.
            const bool unreachable = entry["country"] == "SG";
            setHostRewrite(nodeProbeHost(entry), QHostAddress::LocalHost, unreachable ? closedPort : listener.serverPort());
        }
    }
    // The sheets are closed while the window still exists, and the host rewrites are cleared so
    // that they do not carry over into the next test.
    void TearDown() override
    {
        closeSheets();
        clearHostRewrites();
        RootViewTest::TearDown();
    }

    // The member on the (placeholder) dashboard with the server list loaded.
    void showDashboard(int w = 1440, int h = 900, bool loadServers = true)
    {
        // The member is stored before the service starts and the root is shown, so the session
        // finds it on its way up.
        storeSignedInMember();
        startService();
        showRoot(w, h);
        appRouter().go("/dashboard");
        settle(400);
        account = root->apiProvider();
        ASSERT_TRUE(account);
        // Tests of an empty list pass false, so that the picker is opened before this helper has
        // loaded anything.
        if (loadServers)
            awaitTask(account->catalogueHolder().loadServers());
        dashboard = find("DashboardScreen");
        ASSERT_TRUE(dashboard);
    }
    // Opens the picker from the dashboard and answers its state once shown.
    ServerPickerState *openPicker(std::function<QCoro::Task<void>()> reload = {})
    {
        ServerPickerHooks hooks;
        hooks.reloadServers = std::move(reload);
        // A plain function that returns an already finished task, not a coroutine itself. Nothing
        // in its closure is needed once the call has returned.
        hooks.onZoneSelected = [this](std::optional<QString> zone, bool forceRefresh, bool keepZone,
                                      bool restart) -> QCoro::Task<void> {
            zoneChanges.push_back({zone, forceRefresh, keepZone, restart});
            return finished();
        };
        // Each opening gets a flag of its own. The task of an earlier picker holds the earlier
        // flag, so its late end cannot mark the new picker as closed.
        pickerClosed = std::make_shared<bool>(false);
        fireAndForget(closeFlag(openServerPicker(dashboard, hooks), pickerClosed), "[test] ");
        // A picker that does not appear in time makes this helper answer null, which the calling
        // test catches with ASSERT_TRUE. A fatal assertion cannot stand here, because the function
        // returns a value.
        waitUntil([&] { return state() != nullptr; });
        settle(300);
        return state();
    }
    static QCoro::Task<void> finished() { co_return; }
    // Both parameters are taken by value: the coroutine is suspended until the task ends, long
    // after the caller's temporaries are gone.
    static QCoro::Task<void> closeFlag(QCoro::Task<void> open, std::shared_ptr<bool> done)
    {
        co_await open;
        *done = true;
    }
    // Looked up anew on every call, so null means that no picker is shown. Do not keep the pointer
    // across a close and a new opening.
    ServerPickerState *state() const { return findIn<ServerPickerState>(window->contentItem(), "server-picker-state"); }
    QStringList rowNames() const
    {
        QStringList names;
        for (const QVariant &row : state()->rows())
            names.push_back(row.toMap().value("name").toString());
        return names;
    }
    // A country that is not listed gives an empty map, whose values read as false, zero or an
    // empty string.
    QVariantMap row(const QString &country) const
    {
        for (const QVariant &r : state()->rows())
            if (r.toMap().value("country") == country)
                return r.toMap();
        return {};
    }
    // A country without any progress yet counts as unfinished. Refused probes count as answered,
    // so SG reaches its total too. With no groups at all the answer is true at once.
    bool probesDone() const
    {
        for (const CountryGroup &g : state()->groups()) {
            const auto p = state()->progressOf(g.country);
            if (!p || p->answered < p->total)
                return false;
        }
        return true;
    }
    QStringList sheetTitles() const
    {
        QStringList titles;
        collectTitles(window->contentItem(), titles);
        return titles;
    }
    // Walks the visual tree, parent before children, and skips hidden titles. With one sheet over
    // another, both visible titles are collected.
    static void collectTitles(QQuickItem *item, QStringList &titles)
    {
        if (item->objectName() == "app-dialog-title" && item->isVisible())
            titles.push_back(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            collectTitles(child, titles);
    }
    void closeSheets()
    {
        // closeRoot destroys the window, and TearDown then calls this again, as happens after the
        // pictures.
        if (!window)
            return;
        // Ends every open sheet, including an explanation lying over the picker, by calling its
        // finish function with an invalid value, that is, without a result.
        for (QObject *o : window->findChildren<QObject *>("app-dialog-sheet"))
            QMetaObject::invokeMethod(o, "finish", Q_ARG(QVariant, QVariant()));
        settle(250);
    }
    // Before the session starts: the start-up batch answers the first membership reads.
    void setOverQuota(const Json &allowed)
    {
        Json *member = backend.accountForToken(FakeBackend::kMemberToken);
        ASSERT_TRUE(member);
        (*member)["membership"]["usage"]["over_quota"] = true;
        (*member)["membership"]["usage"]["allowed_countries"] = allowed;
    }
    // Lets one test start the app several times. The sheets go first because closing them needs
    // the window. After this, account and dashboard point at nothing usable until showDashboard
    // sets them again.
    void closeRoot()
    {
        closeSheets();
        root.reset();
        window.reset();
        AppRouter::resetForTests();
        service.reset();
        settle(20);
    }
    // Asks for the current texts on each call, so an expectation written after a language change
    // is in the new language.
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }

    // One call of the zone hook, with the fields in the order of its parameters. An absent zone is
    // the automatic choice, which the comparison keeps apart from an empty string.
    struct ZoneChange {
        std::optional<QString> zone;
        bool forceRefresh, keepZone, restart;
        bool operator==(const ZoneChange &) const = default;
    };
    std::vector<ZoneChange> zoneChanges;
    std::shared_ptr<bool> pickerClosed;
    QTcpServer listener;
    // Must stay above closedPort: members are initialised in the order of their declaration, and
    // closedPort asks this one for its number.
    RefusingPort refusing;
    const quint16 closedPort = refusing.port();
    ApiProvider *account = nullptr;
    QQuickItem *dashboard = nullptr;
};

TEST_F(ServerPickerTest, ListsCountriesSortedInTheCurrentLanguageWithOffsetNodeCounts)
{
    showDashboard();
    ASSERT_TRUE(openPicker());
    EXPECT_EQ(sheetTitles(), QStringList{texts().selectServerLocation()});
    EXPECT_TRUE(visible("server-picker-smart"));
    const QStringList english = rowNames();
    EXPECT_LT(english.indexOf("United Kingdom"), english.indexOf("United States"));
    EXPECT_EQ(english.front(), "Australia");
    // Two AU nodes and the rules' default offset of 50.
    EXPECT_EQ(account->catalogueHolder().serverCountOffset(), 50);
    EXPECT_EQ(row("AU").value("countText").toString(), texts().serversAvailable(52));
    // One DE node and the offset: 1 + 50 = 51.
    EXPECT_EQ(row("DE").value("countText").toString(), texts().serversAvailable(51));
    EXPECT_EQ(row("AU").value("flag").toString(), countryFlagEmoji("AU"));
    EXPECT_TRUE(visible("server-picker-country-AU"));

    // A language change re-sorts the open list.
    Localization::instance()->setLocaleCode("de");
    settle(50);
    const QStringList german = rowNames();
    EXPECT_EQ(german.size(), english.size());
    // The two names change places in German. "Vereinigte Staaten" and "Vereinigtes Königreich"
    // first differ after "Vereinigte", where a space sorts before an "s".
    EXPECT_GT(german.indexOf(QString::fromUtf8("Vereinigtes Königreich")), german.indexOf("Vereinigte Staaten"));
    EXPECT_EQ(row("AU").value("countText").toString(), Localization::instance()->texts()->serversAvailable(52));
}

TEST_F(ServerPickerTest, ProbesEveryCountryOnceAndFillsItsBadge)
{
    // Switched on before the app starts, so that the probes are timed on the virtual clock. No
    // time passes on it during a dial, which gives the "0 ms" and the fast badge below.
    useVirtualTime();
    showDashboard();
    ASSERT_TRUE(openPicker());
    // probed() only says that the run has begun; badges may still be waiting then. The answers are
    // awaited separately on the next line.
    ASSERT_TRUE(waitUntil([&] { return state()->probed(); }));
    ASSERT_TRUE(waitUntil([&] { return probesDone(); }));
    EXPECT_EQ(state()->badgeOf("AU").value("kind"), "fast");
    EXPECT_EQ(state()->badgeOf("AU").value("text"), "0 ms"); // virtual time stood still
    EXPECT_EQ(state()->progressOf("AU")->total, 2);
    EXPECT_EQ(state()->badgeOf("SG").value("kind"), "unreachable");
    // Each reachable zone host was dialled once.
    std::set<QString> hosts;
    // Collected in a set, since nodes that share a probe host are expected to cause one dial
    // between them.
    for (const Json &entry : backend.state()["servers"])
        if (entry["country"] != "SG")
            hosts.insert(nodeProbeHost(entry));
    const int expected = int(hosts.size());
    int accepted = 0;
    // Connections are taken off the listener inside the condition, as they may arrive over several
    // rounds of the event loop. The wait ends at the expected number or after 2000 ms, and the
    // equality below also fails on a surplus.
    waitUntil(
        [&] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                ++accepted;
                s->deleteLater();
            }
            return accepted >= expected;
        },
        2000);
    EXPECT_EQ(accepted, expected);
    // The list changing afterwards does not start a second run.
    awaitTask(account->catalogueHolder().loadServers());
    settle(100);
    // The loop above emptied the listener's queue, so a connection pending now would come from a
    // later dial.
    EXPECT_FALSE(listener.hasPendingConnections());
}

TEST_F(ServerPickerTest, ChoosingACountryStoresItAndRestartsWithThatZone)
{
    showDashboard();
    ASSERT_TRUE(openPicker());
    EXPECT_TRUE(state()->autoSelected());
    awaitTask(state()->chooseCountry("JP"));
    EXPECT_EQ(account->catalogueHolder().selectedZone(), "JP");
    EXPECT_FALSE(account->catalogueHolder().isAutoZone());
    EXPECT_EQ(root->localStore()->selectedZoneText(), "JP");
    // Exactly one change, with only the restart flag set.
    EXPECT_EQ(zoneChanges, (std::vector<ZoneChange>{{QString("JP"), false, false, true}}));
    EXPECT_EQ(HapticRecord::kinds(), std::vector<HapticKind>{HapticKind::selectionClick});
    // The sheet closes after the choice itself has finished, so its end is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return *pickerClosed; }));
    EXPECT_FALSE(state());

    // Opened again, the country is marked; the automatic row clears it.
    ASSERT_TRUE(openPicker());
    EXPECT_TRUE(row("JP").value("selected").toBool());
    EXPECT_FALSE(row("AU").value("selected").toBool());
    EXPECT_FALSE(state()->autoSelected());
    awaitTask(state()->chooseSmart());
    EXPECT_TRUE(account->catalogueHolder().isAutoZone());
    // The holder names the automatic choice "Auto", the local store keeps an empty text for it,
    // and the hook receives no zone at all.
    EXPECT_EQ(account->catalogueHolder().selectedZone(), "Auto");
    EXPECT_EQ(root->localStore()->selectedZoneText(), QString());
    // The JP change from the first opening is still at the front of the list, so the newest one is
    // checked.
    EXPECT_EQ(zoneChanges.back(), (ZoneChange{std::nullopt, false, false, true}));
    EXPECT_TRUE(waitUntil([&] { return *pickerClosed; }));
}

// The picker at the keyboard: the first row has the focus when it opens, the arrows move the
// focus from row to row (scrolling the focused row into view), and Enter picks the focused row.
TEST_F(ServerPickerTest, TheArrowsMoveBetweenRowsAndEnterPicks)
{
    // A small window leaves the list little height, so that the check on scrolling has something
    // to find.
    showDashboard(800, 600);
    // Key presses reach the focused item only in an active window, so activation is awaited before
    // the picker opens.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(openPicker());
    const auto focusedRow = [&] {
        QQuickItem *item = window->activeFocusItem();
        return item ? item->objectName() : QString();
    };
    EXPECT_EQ(focusedRow(), "server-picker-smart");
    const QStringList rows = rowNames();
    ASSERT_GE(rows.size(), 3);
    QQuickItem *list = find("server-picker-list");
    ASSERT_TRUE(list);
    QString last;
    // Focus starts on the automatic row, so the first press reaches the first country and as many
    // presses as there are countries reach the last.
    for (int i = 0; i < rows.size(); ++i) {
        QTest::keyClick(window.get(), Qt::Key_Down);
        settle(20);
        last = focusedRow();
        ASSERT_TRUE(last.startsWith("server-picker-country-")) << i << qPrintable(last);
        QQuickItem *row = window->activeFocusItem();
        // The row's rectangle is mapped into the list's coordinates, where 0 to the list's height
        // is the visible part. One pixel of slack on either side allows for rounding.
        const QRectF shown = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
        EXPECT_GE(shown.top(), -1) << qPrintable(last);
        EXPECT_LE(shown.bottom(), list->height() + 1) << qPrintable(last);
    }
    QTest::keyClick(window.get(), Qt::Key_Down); // the last row keeps the focus
    settle(20);
    EXPECT_EQ(focusedRow(), last);
    QTest::keyClick(window.get(), Qt::Key_Up);
    settle(20);
    const QString picked = focusedRow();
    ASSERT_NE(picked, last);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !zoneChanges.empty(); }));
    // The row's object name ends in its country, so a pick of JP has to come from
    // "server-picker-country-JP". A missing zone becomes an empty ending and matches no country
    // row.
    EXPECT_EQ(QStringLiteral("server-picker-country-") + zoneChanges.front().zone.value_or(QString()), picked);
}

TEST_F(ServerPickerTest, ARestrictedCountryOnlyExplainsTheQuota)
{
    setOverQuota(Json::array({"US", "DE", "GB"}));
    showDashboard();
    ASSERT_TRUE(account->membershipHolder().isOverQuota());
    // Starts from an allowed country, so that a refused choice of JP can be seen to leave both the
    // holder and the store at US.
    account->catalogueHolder().selectZone("US");
    ASSERT_TRUE(openPicker());
    EXPECT_TRUE(row("JP").value("restricted").toBool());
    EXPECT_FALSE(row("US").value("restricted").toBool());

    // Not awaited, because the checks below need the explanation while it is still open.
    fireAndForget(state()->chooseCountry("JP"), "[test] ");
    // The picker's own title is still on screen, so the explanation's title is looked for among
    // several.
    ASSERT_TRUE(waitUntil([&] { return sheetTitles().contains(texts().monthlyUsageLimitTitle()); }));
    EXPECT_EQ(account->catalogueHolder().selectedZone(), "US");
    EXPECT_EQ(root->localStore()->selectedZoneText(), "US");
    EXPECT_TRUE(zoneChanges.empty());
    EXPECT_TRUE(state()); // the picker stays open under the explanation
}

// From the dashboard's own picker: the explanation is awaited, and the row's tap is the one haptic.
TEST_F(ServerPickerTest, TheDashboardsQuotaExplanationIsAwaitedWithOneHaptic)
{
    setOverQuota(Json::array({"US"}));
    showDashboard();
    auto *dash = findIn<DashboardScreenState>(window->contentItem(), "dashboard-state");
    ASSERT_TRUE(dash);
    // Opened through the dashboard's state instead of openPicker, so the hooks at work are the
    // dashboard's own.
    dash->openServerPicker();
    ASSERT_TRUE(waitUntil([&] { return state() != nullptr; }));
    settle(300);
    // Cleared after the opening, so that only haptics caused by the choice are counted.
    HapticRecord::clear();
    auto done = std::make_shared<bool>(false);
    fireAndForget(closeFlag(state()->chooseCountry("JP"), done), "[test] ");
    ASSERT_TRUE(waitUntil([&] { return sheetTitles().contains(texts().monthlyUsageLimitTitle()); }));
    // Gives a choice that did not wait for the explanation time to finish, which the next check
    // would then catch.
    settle(300);
    EXPECT_FALSE(*done); // still explaining
    EXPECT_EQ(HapticRecord::kinds(), std::vector<HapticKind>{HapticKind::selectionClick});
    // Two titles are visible, the picker's and the explanation's. The text decides which one is
    // handed to closeAppDialog, so that the explanation is closed and not the picker.
    QQuickItem *title = nullptr;
    std::function<void(QQuickItem *)> seek = [&](QQuickItem *item) {
        if (item->objectName() == "app-dialog-title" && item->isVisible()
            && item->property("text").toString() == texts().monthlyUsageLimitTitle())
            title = item;
        for (QQuickItem *child : item->childItems())
            seek(child);
    };
    seek(window->contentItem());
    ASSERT_TRUE(title);
    ASSERT_TRUE(closeAppDialog(title));
    EXPECT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_TRUE(zoneChanges.empty());
}

TEST_F(ServerPickerTest, AnEmptyListIsReloadedFirstAndShowsOnlyTheAutomaticRow)
{
    backend.state()["servers"] = Json::array();
    showDashboard(1440, 900, false);
    ASSERT_TRUE(account->catalogueHolder().servers().empty());
    int reloads = 0;
    bool shownBeforeReload = false;
    ASSERT_TRUE(openPicker([&]() -> QCoro::Task<void> {
        ++reloads;
        // Noted during the reload itself: the picker must not be on screen before the list has
        // been asked for again.
        shownBeforeReload = state() != nullptr;
        return account->catalogueHolder().loadServers();
    }));
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(shownBeforeReload);
    EXPECT_TRUE(state()->rows().isEmpty());
    EXPECT_TRUE(visible("server-picker-smart"));
    // Leaves time for a probe run to start, which must not happen when there is no country to
    // probe.
    settle(100);
    EXPECT_FALSE(state()->probed());
}

// Fills the probe queue's slots until released, so the picker's probes wait in line.
class QueueHold {
public:
    QueueHold()
    {
        // One job per slot, each under its own key. They share one token, so a single cancel ends
        // them all.
        for (int i = 0; i < sharedProbeQueue().slotCount(); ++i) {
            ProbeQueue::Body body = [](std::shared_ptr<ProbeAbortSignal> signal) -> QCoro::Task<ProbeQueue::Value> {
                Completion<ProbeQueue::Value> gate;
                // The job waits on this gate, which nothing but the abort completes. The captured
                // copy and the one waited on stand for the same gate.
                signal->onAbort([gate]() mutable { gate.complete(std::nullopt); });
                auto wait = gate.wait();
                ProbeQueue::Value value = co_await wait;
                co_return value;
            };
            fireAndForget(sharedProbeQueue().run("hold|" + std::to_string(i), body, false, token), "[test] ");
        }
    }
    // Released on leaving the scope, also when an assertion leaves it early. The queue is shared,
    // so slots still held would block whatever probes next.
    ~QueueHold() { release(); }
    void release() { token->cancel(); }

private:
    std::shared_ptr<CancelToken> token = CancelToken::create();
};

TEST_F(ServerPickerTest, Pictures)
{
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            backend.resetState();
            for (const Json &entry : backend.state()["servers"])
                setHostRewrite(nodeProbeHost(entry), QHostAddress::LocalHost, closedPort);
            showDashboard(size.width(), size.height());
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            {
                // Has to exist before the picker opens: with the slots taken, the picker's probes
                // stay in line and the badges show "waiting". The end of this block releases them.
                QueueHold hold;
                ASSERT_TRUE(openPicker());
                ASSERT_TRUE(waitUntil([&] { return state()->probed(); }));
                EXPECT_EQ(state()->badgeOf("AU").value("kind"), "waiting");
                savePicture("picker", "probing");
                // Real runs measure different times per country; these stand in for them. The
                // held probes are refused once released, which keeps the best times.
                const std::map<QString, int> measured{{"AU", 38},  {"JP", 112}, {"US", 164}, {"DE", 2380},
                                                      {"GB", 201}, {"NL", 27},  {"CH", 45},  {"FR", 33}};
                // SG is left out, so its refused probe is all it has and it ends as unreachable.
                // DE's 2380 ms is what gives the slow badge.
                for (const auto &[country, ms] : measured)
                    state()->applyProbeResult(Json{{"country", country.toStdString()}}, ms);
            }
            // Also waits until the shared queue is idle, so that no probe of this pass reaches
            // into the next one.
            ASSERT_TRUE(waitUntil([&] {
                return probesDone() && sharedProbeQueue().running() == 0 && sharedProbeQueue().waitingBackground() == 0;
            }));
            settle(50);
            EXPECT_EQ(state()->badgeOf("AU").value("text"), "38 ms");
            EXPECT_EQ(state()->badgeOf("DE").value("kind"), "slow");
            EXPECT_EQ(state()->badgeOf("SG").value("kind"), "unreachable");
            savePicture("picker", "latencies");

            awaitTask(state()->chooseCountry("AU"));
            ASSERT_TRUE(waitUntil([&] { return *pickerClosed; }));
            ASSERT_TRUE(openPicker());
            EXPECT_TRUE(row("AU").value("selected").toBool());
            savePicture("picker", "country-selected");
            closeSheets();

            closeRoot();

            // The reset comes first, since the quota is written straight into the backend's member
            // record.
            backend.resetState();
            setOverQuota(Json::array({"US", "DE", "GB"}));
            showDashboard(size.width(), size.height());
            // "Smart" also counts as the automatic zone, besides the "Auto" that the picker's own
            // choice leaves behind.
            account->catalogueHolder().selectZone("Smart");
            ASSERT_TRUE(openPicker());
            EXPECT_TRUE(state()->autoSelected());
            EXPECT_TRUE(row("JP").value("restricted").toBool());
            savePicture("picker", "auto-restricted");

            // A server list that is still empty after the reload.
            root->localStore()->saveServerList(Json::array());
            closeRoot();
            // The saved list was emptied above, while the old root still gave access to the store.
            // The backend's list is emptied before the new start, so neither source offers a
            // country.
            backend.state()["servers"] = Json::array();
            showDashboard(size.width(), size.height(), false);
            ASSERT_TRUE(openPicker());
            EXPECT_TRUE(state()->rows().isEmpty());
            savePicture("picker", "empty");
            closeRoot();
        }
    }
    // The theme is a single shared instance and would otherwise stay dark for later tests.
    AppTheme::instance().setThemeMode("system");
}

} // namespace
