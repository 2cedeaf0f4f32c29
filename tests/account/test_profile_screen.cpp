// The profile page in the root view against the fake backend: the account card in each account
// state, the about taps on the virtual clock, language and theme, logout, support, homepage,
// legal documents and pictures.
#include "testkit/account_page_fixture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QUrl>

#include "account/profile_screen.h"
#include "core/async.h"
#include "shell/kit/haptics.h"
#include "session/wallet_holder.h"
#include "session/membership_holder.h"
#include "session/devices_orders_holder.h"
#include "testkit/file_permissions_bind.h"

using namespace tv;
using namespace tv::test;

namespace {

// Drives the profile page in a real window against a fake backend and compares the page's state
// object, the items on screen, the router and the stored preferences. A test starts with
// openProfile, which signs in, opens the route and keeps the page's state object for later calls.
// Account holders are loaded by awaited calls, so that expectations do not race the page. Tests on
// the virtual clock move timers with advance(), while settle() lets the window catch up. After a
// step that rebuilds the page, the state object has to be looked up again.
class ProfileScreenTest : public AccountPageTest {
protected:
    // Signing in comes first, so the page opens with the account already in place. The result is
    // null when the page's state object is not found, which is why callers wrap the call in
    // ASSERT_TRUE. Each call overwrites the state member.
    ProfileScreenState *openProfile(Who who, const QString &path = QStringLiteral("/profile"))
    {
        signInAs(who);
        open(path, width, height);
        state = findIn<ProfileScreenState>(window->contentItem(), "profile-state");
        return state;
    }
    // Every text shown in the window.
    QStringList shownTexts() const
    {
        // Duplicates are kept on purpose: the language test counts how often a word is shown.
        QStringList out;
        collect(window->contentItem(), out);
        return out;
    }
    // Walks the tree depth first and stops at a hidden item, so its whole branch is left out.
    // Visibility here is Qt's own flag: text that is scrolled away or fully transparent is still
    // collected.
    static void collect(QQuickItem *item, QStringList &out)
    {
        if (!item || !item->isVisible())
            return;
        // The type is matched by its class name because Qt keeps the QQuickText class in a private
        // header.
        if (item->inherits("QQuickText"))
            out << item->property("text").toString();
        for (QQuickItem *child : item->childItems())
            collect(child, out);
    }
    // Borrowed from the window's item tree, never deleted here. It is null until openProfile runs
    // and is good only as long as the page it was found in.
    ProfileScreenState *state = nullptr;
};

TEST_F(ProfileScreenTest, AccountCardInEachAccountState)
{
    struct Case {
        Who who;
        const char *accountState;
        QString name;
        QString identifier;
        QString userId;
        const char *badge;
        const char *registered;
        bool signInCard;
    };
    // Expected labels come from the active localization, so the rows below do not depend on the
    // wording of a translation.
    const AppLocalizations &t = *Localization::instance()->texts();
    // The long id keeps its first and last groups and has the three middle ones replaced by a
    // single ****, while short ids such as u-200 are shown whole. The member's row has to stay
    // last, because the copy check after the loop uses the page that the final row leaves open.
    const Case cases[] = {
        {Who::nobody, "signedOut", QString(), t.email() + ": ", QString(), "", "", true},
        {Who::guest, "guest", t.guest(), t.username() + ": " + t.notAvailable(), "u-200", "EXPIRED", "2024-05-20", false},
        {Who::pilot, "registered", "pilot42", t.username() + ": pilot42", "u-300", "MEMBER", "2024-03-15", false},
        {Who::member, "registered", "Mara Member", t.email() + ": member@tarnvale.example", "7c9e6679-****-e07fc1f90ae7",
         "MEMBER", "2024-01-05", false},
    };
    for (const Case &c : cases) {
        // Each row gets its own session, so the account of the row before cannot show through in
        // the cards.
        freshSession();
        ASSERT_TRUE(openProfile(c.who)) << c.accountState;
        // The badge is derived from the membership, so it is loaded and awaited before anything is
        // compared.
        awaitTask(provider()->membershipHolder().refreshMembership());
        settle(50);
        EXPECT_EQ(state->accountState(), c.accountState);
        EXPECT_EQ(visible("profile-sign-in-card"), c.signInCard) << c.accountState;
        EXPECT_EQ(visible("profile-membership-card"), !c.signInCard) << c.accountState;
        EXPECT_EQ(visible("profile-logout-entry"), !c.signInCard) << c.accountState;
        EXPECT_EQ(visible("profile-rate-speed-entry"), !c.signInCard) << c.accountState;
        // Signed out there is no membership card or account detail to read, so this row ends with
        // the visibility checks.
        if (c.signInCard)
            continue;
        EXPECT_EQ(textOf("profile-name"), c.name);
        EXPECT_EQ(textOf("profile-identifier"), c.identifier);
        EXPECT_EQ(state->shownUserId(), c.userId);
        EXPECT_EQ(state->badgeWord(), c.badge);
        EXPECT_EQ(state->registrationText(), c.registered);
        EXPECT_EQ(textOf("profile-wallet-entry-subtitle"), "$*** AUD");
    }

    // The copy takes the whole id, not the masked one.
    state->copyAccountId();
    // The state object still belongs to the member's page here. Its shownUserId() gave the ****
    // form of this same id a moment ago, so a copy taken from the displayed text would fail.
    EXPECT_EQ(clipboard(), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
    EXPECT_EQ(banner(), texts().uidCopied());
}

TEST_F(ProfileScreenTest, EntriesCountDevicesAndReferralCode)
{
    ASSERT_TRUE(openProfile(Who::member));
    awaitTask(provider()->devicesOrdersHolder().loadDevices());
    awaitTask(provider()->walletHolder().loadReferralCode());
    settle(50);
    EXPECT_EQ(textOf("profile-devices-entry-subtitle"), QString::number(provider()->devicesOrdersHolder().devices().size()));
    // The subtitle is compared with the holder's own count, so an empty list would match as "0".
    // Requiring at least three devices rules that out.
    EXPECT_GE(provider()->devicesOrdersHolder().devices().size(), 3u);
    EXPECT_EQ(textOf("profile-referral-entry-subtitle"), "MARA01");
    EXPECT_EQ(textOf("profile-registered"), texts().registered() + ": 2024-01-05");
}

TEST_F(ProfileScreenTest, AnAccountWithoutARegistrationDateShowsADash)
{
    // This is a reference into the fake backend's own account, so the erasures change what the
    // server will answer. They have to come before the page opens, and both date keys go so that
    // neither can supply a date.
    Json &user = (*backend.accountForToken(FakeBackend::kUsernameToken))["user"];
    user.erase("created_at");
    user.erase("registration_date");
    ASSERT_TRUE(openProfile(Who::pilot));
    EXPECT_EQ(textOf("profile-registered"), texts().registered() + ": -");
}

TEST_F(ProfileScreenTest, FiveAboutTapsWithinTwoSecondsTurnOnTheServiceLogs)
{
    // With the virtual clock in place, the time between taps is set by advance() and not by how
    // fast the test runs.
    useVirtualTime();
    ASSERT_TRUE(openProfile(Who::member));
    LocalStore *store = root->localStore();
    const auto tap = [&] {
        awaitTask(state->onAboutTap());
        settle(5);
    };
    // Four taps, a pause past the window, then one: the count starts again.
    for (int i = 0; i < 4; ++i) {
        // The window runs from the latest tap, not from the first: four taps 1900 ms apart span
        // 5700 ms in all, yet the count still reaches 4.
        tap();
        advance(Millis(1900));
    }
    EXPECT_EQ(store->serviceLogTapCount(), 4);
    // Together with the 1900 ms after the fourth tap this makes 4000 ms without a tap. The count
    // drops to 0 through time alone, before another tap arrives.
    advance(Millis(2100));
    EXPECT_EQ(store->serviceLogTapCount(), 0);
    tap();
    EXPECT_EQ(store->serviceLogTapCount(), 1);
    EXPECT_EQ(state->expandedSection(), "about"); // each tap flips the details
    for (int i = 0; i < 3; ++i) {
        advance(Millis(1900));
        tap();
    }
    // One tap after the reset and three more make four, so the logs must still be off and the
    // banner must not have appeared.
    EXPECT_FALSE(store->showServiceLogs());
    EXPECT_NE(banner(), texts().developerModeActivated());
    advance(Millis(1900));
    tap();
    EXPECT_TRUE(store->showServiceLogs());
    EXPECT_EQ(store->serviceLogTapCount(), 5);
    EXPECT_EQ(banner(), texts().developerModeActivated());
    // Nine taps have been made by now, four before the reset and five after it. As each one flips
    // the section, an odd total leaves it open.
    EXPECT_EQ(state->expandedSection(), "about");

    // A later tap shows the banner again, and its action goes to the dashboard.
    clearBanner();
    advance(Millis(300));
    tap();
    EXPECT_EQ(banner(), texts().developerModeActivated());
    advance(Millis(300));
    // The action is triggered directly on the window's banner host, so this checks where it leads
    // and not whether a pointer can hit it.
    BannerHost::forWindow(window.get())->triggerAction();
    EXPECT_TRUE(waitUntil([] { return appRouter().path() == "/dashboard"; }));
}

TEST_F(ProfileScreenTest, LanguageAndThemeReachEveryScreenAtOnce)
{
    ASSERT_TRUE(openProfile(Who::member));
    const QString english = texts().profile();
    ASSERT_GE(shownTexts().count(english), 2); // the page title and the tab label
    QVariantList options = state->languageOptions();
    // One row for the system's choice and 27 others; adding or removing a language changes this
    // number.
    ASSERT_EQ(options.size(), 28);
    EXPECT_EQ(options[0].toMap()["code"], "system");
    EXPECT_TRUE(options[0].toMap()["selected"].toBool());

    // Chosen in the picker, which closes once the choice is made.
    QMetaObject::invokeMethod(find("ProfileScreen"), "openLanguagePicker");
    settle(400);
    QQuickItem *picker = find("profile-language-list");
    ASSERT_TRUE(picker);
    EXPECT_TRUE(visible("profile-language-de"));
    // The open list is handed over along with the code, so that the selection can close it. The
    // later call for "system" has no picker open and passes none.
    awaitTask(state->selectLanguage("de", picker));
    settle(400);
    EXPECT_FALSE(visible("profile-language-list"));
    const QString german = texts().profile();
    // If both languages used the same word, the counts below could not tell a translated page from
    // an untranslated one.
    ASSERT_NE(german, english);
    EXPECT_EQ(shownTexts().count(english), 0) << qPrintable(shownTexts().join('|'));
    EXPECT_GE(shownTexts().count(german), 2);
    EXPECT_EQ(state->languageName(), "Deutsch");
    options = state->languageOptions();
    for (const QVariant &o : options)
        EXPECT_EQ(o.toMap()["selected"].toBool(), o.toMap()["code"] == "de") << qPrintable(o.toMap()["code"].toString());
    EXPECT_EQ(prefs->getString(prefkeys::appLanguage), "de");

    // A page opened on top speaks it too (the push resolves only when that page is popped).
    fireAndForget(AppRouter::instance().push(QStringLiteral("/device")), QStringLiteral("[test] "));
    settle(450);
    EXPECT_TRUE(shownTexts().contains(texts().devices()));

    // The theme, from either side of the switch, turns every page at once.
    AppRouter::instance().pop();
    settle(450);
    const bool wasDark = AppTheme::instance().isDark();
    state->toggleTheme();
    settle(50);
    EXPECT_NE(AppTheme::instance().isDark(), wasDark);
    EXPECT_EQ(state->isDark(), !wasDark);
    state->toggleTheme();
    settle(50);
    EXPECT_EQ(AppTheme::instance().isDark(), wasDark);

    // Back to the system's language: the stored choice goes.
    awaitTask(state->selectLanguage("system"));
    settle(100);
    EXPECT_EQ(texts().profile(), english);
    // Choosing "system" removes the key instead of storing the word, so a missing value is what
    // stands for following the system.
    EXPECT_FALSE(prefs->getString(prefkeys::appLanguage).has_value());
}

// The language row's name at every window width: whole on one line, wrapped between its words, or
// on one line cut with an ellipsis once a word alone is wider than the room; never broken inside
// a word, and never beyond its box.
TEST_F(ProfileScreenTest, TheLanguageNameBreaksOnlyBetweenWordsAtEveryWidth)
{
    ASSERT_TRUE(openProfile(Who::member));
    ASSERT_EQ(state->languageName(), texts().systemDefault());
    // The window is resized in place, so the same page has to lay its row out again for each
    // width, from the widest down.
    for (const int w : {1440, 1024, 800, 720, 640, 560, 480, 400, 360}) {
        SCOPED_TRACE(w);
        window->resize(w, 800);
        settle(150);
        QQuickItem *name = find("profile-language-name");
        QQuickItem *box = find("profile-language-row");
        ASSERT_TRUE(name && box);
        const QString text = name->property("text").toString();
        // Measuring with the item's own font keeps the expected widths in line with what the page
        // draws.
        const QFontMetricsF metrics(name->property("font").value<QFont>());
        qreal widestWord = 0;
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
        const qreal room = name->width();
        const int lines = name->property("lineCount").toInt();
        const bool cut = name->property("truncated").toBool();
        // The 1 px margins leave rounding cases open. With a room of 100, a text of 98 must stay
        // on one line; a text of 130 whose widest word is 70 must take two; a widest word of 102
        // must give one cut line. A longer text whose widest word is exactly 100 is not judged,
        // since it could go either way.
        if (metrics.horizontalAdvance(text) <= room - 1) {
            EXPECT_EQ(lines, 1);
            EXPECT_FALSE(cut);
        } else if (widestWord <= room - 1) {
            EXPECT_EQ(lines, 2);
            EXPECT_FALSE(cut);
        } else if (widestWord > room + 1) {
            EXPECT_EQ(lines, 1) << "a word broken over lines in " << room;
            EXPECT_TRUE(cut);
        }
        if (w <= 480)
            savePicture("profile", QStringLiteral("language-row-%1").arg(w));
        // Mapped into the row's own coordinates, so the row spans 0 to its width. This holds for
        // every width, including the rounding cases skipped above.
        const QRectF shown = name->mapRectToItem(box, QRectF(0, 0, name->width(), name->height()));
        EXPECT_GE(shown.left(), 0);
        EXPECT_LE(shown.right(), box->width());
    }
}

TEST_F(ProfileScreenTest, GuestLogoutStaysOnThisDeviceAndTapsAreThrottled)
{
    useVirtualTime();
    ASSERT_TRUE(openProfile(Who::guest));
    int dialogs = 0;
    bool guestFlag = false;
    // The page only asks for the dialog through this signal, so counting its emissions shows how
    // many taps got through.
    QObject::connect(state, &ProfileScreenState::logoutDialogRequested, [&](bool guest) {
        ++dialogs;
        guestFlag = guest;
    });
    // No virtual time passes between the two taps, so the second falls within the throttle
    // interval and must be dropped.
    state->logoutTapped();
    state->logoutTapped();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(guestFlag);
    settle(300);

    // The serial is needed to name the request that must not be sent. It is read while the guest
    // is still signed in, and a fixed one stands in when the stored descriptor is absent or has no
    // string there.
    const std::optional<Json> descriptor = root->localStore()->deviceDescriptor();
    const QString serial = descriptor && descriptor->value("serial", Json()).is_string()
        ? QString::fromStdString((*descriptor)["serial"].get<std::string>())
        : QStringLiteral("SER-GUEST-1");
    state->logoutConfirmed(true, nullptr);
    state->logoutConfirmed(true, nullptr); // within the second
    settle(50);
    EXPECT_FALSE(provider()->isAuthenticated());
    // A guest's logout must not ask the server to remove the device, so no DELETE for this serial
    // may have arrived.
    EXPECT_EQ(backend.requestCount("DELETE", "/device/" + serial), 0);
    advance(Millis(80));
    // The banner is delayed: it must be absent at 80 ms and present at 120 ms of virtual time.
    EXPECT_NE(banner(), texts().loggedOut());
    advance(Millis(40));
    EXPECT_EQ(banner(), texts().loggedOut());
    EXPECT_TRUE(waitUntil([] { return appRouter().path() == "/profile"; }));
    settle(100);
    // The logout leads to a new profile page, so its state object is looked up afresh instead of
    // using the one held from before.
    auto *fresh = findIn<ProfileScreenState>(window->contentItem(), "profile-state");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->accountState(), "signedOut");
}

// A logout whose wipe this device can keep in no form (the preferences' folder takes neither the
// rewritten file nor a marker) says that the account's data stays here, not that all went well.
TEST_F(ProfileScreenTest, ALogoutThatCannotRemoveTheAccountsDataSaysSo)
{
    ASSERT_TRUE(openProfile(Who::member));
    // Mode 0500 lets the folder be read and entered but not written, so no file can be created or
    // replaced in it.
    const QByteArray folder = QFile::encodeName(QFileInfo(prefs->path()).absolutePath());
    ::chmod(folder.constData(), 0500);
    std::optional<FilePermissionsBind> bind(std::in_place);
    // Kept in its own variable because the binding is released before the skip is decided. It is
    // false where the mode bits would not stop this process, and the logout is then not attempted.
    const bool bound = bind->ok();
    if (bound)
        awaitTask(state->confirmLogout(false));
    // The binding ends first and the folder becomes writable again before any check or skip. An
    // early return above this point would leave the folder locked for whatever runs next.
    bind.reset();
    ::chmod(folder.constData(), 0700);
    if (!bound)
        GTEST_SKIP() << "cannot make file permissions bind this test";
    // The session ends even though the data could not be removed; what differs is the message.
    EXPECT_FALSE(provider()->isAuthenticated());
    EXPECT_EQ(banner(), texts().accountDataKeptOnDevice());
}

// The logout dialog at the keyboard, on the real window: the entry opens it with Enter, and
// Enter on a focused button acts as Space does: "Cancel" closes it, "Logout" logs out.
TEST_F(ProfileScreenTest, TheLogoutDialogsButtonsTakeEnter)
{
    useVirtualTime();
    ASSERT_TRUE(openProfile(Who::guest));
    // Key focus belongs to the active window, so without this the Tab and Enter presses below
    // would have no focused item to act on.
    ASSERT_TRUE(activate(window.get()));
    QQuickItem *entry = find("profile-logout-entry");
    ASSERT_TRUE(tabTo(window.get(), entry, 80));
    EXPECT_TRUE(focusShows(window.get()));
    // Qt has two codes for this key, Key_Return for the main one and Key_Enter for the keypad. The
    // first round uses one and the second round the other, so both are covered on the entry and on
    // a button.
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return visible("profile-logout-cancel"); }, 2000));
    ASSERT_TRUE(tabTo(window.get(), find("profile-logout-cancel"), 10));
    EXPECT_TRUE(focusShows(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return !visible("profile-logout-cancel"); }, 2000));
    EXPECT_TRUE(provider()->isAuthenticated());

    // The virtual clock has not moved since the entry was first pressed. Without this step the
    // next press would count as a repeated tap and open no dialog.
    advance(Millis(600)); // the entry's tap interval
    ASSERT_TRUE(tabTo(window.get(), entry, 80));
    QTest::keyClick(window.get(), Qt::Key_Enter);
    ASSERT_TRUE(settleUntil([&] { return visible("profile-logout-confirm"); }, 2000));
    ASSERT_TRUE(tabTo(window.get(), find("profile-logout-confirm"), 10));
    EXPECT_TRUE(focusShows(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Enter);
    settle(50);
    EXPECT_FALSE(provider()->isAuthenticated());
    advance(Millis(120));
    EXPECT_EQ(banner(), texts().loggedOut());
}

TEST_F(ProfileScreenTest, SupportSignedOutOpensTheLoginGuide)
{
    useVirtualTime();
    ASSERT_TRUE(openProfile(Who::nobody));
    EXPECT_FALSE(state->showLoginGuide());
    EXPECT_FALSE(visible("profile-login-guide-ring"));
    state->supportTapped();
    EXPECT_EQ(banner(), texts().loginToContinue());
    settle(200);
    EXPECT_EQ(appRouter().location().uri(), "/profile?showLoginGuide=true");
    // The tap went to a new location with the query added, so the state object is fetched again
    // before the guide is checked.
    state = findIn<ProfileScreenState>(window->contentItem(), "profile-state");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->showLoginGuide());
    EXPECT_TRUE(state->isPulsing());
    EXPECT_TRUE(visible("profile-login-guide-ring"));
    advance(Millis(600));
    EXPECT_GT(state->pulse(), 0.3);

    // The sign-in card stops the pulse and opens the sign-in page.
    state->signInTapped();
    EXPECT_FALSE(state->isPulsing());
    EXPECT_TRUE(waitUntil([] { return appRouter().path() == "/login"; }));
}

TEST_F(ProfileScreenTest, TheGuideOnlyForTrueAndOnlyWhileSignedOut)
{
    // Only the exact word "true" switches the guide on; "1" and an empty value count as off.
    for (const char *query : {"false", "1", ""}) {
        freshSession();
        ASSERT_TRUE(openProfile(Who::nobody, QStringLiteral("/profile?showLoginGuide=%1").arg(query)));
        EXPECT_FALSE(state->showLoginGuide()) << query;
    }
    freshSession();
    ASSERT_TRUE(openProfile(Who::member, QStringLiteral("/profile?showLoginGuide=true")));
    // The flag follows the query alone, even for a signed-in member. The ring also depends on the
    // account state, which is why it stays hidden here.
    EXPECT_TRUE(state->showLoginGuide());
    EXPECT_FALSE(visible("profile-login-guide-ring"));
}

TEST_F(ProfileScreenTest, SupportSignedInHomepageAndLegalDocuments)
{
    ASSERT_TRUE(openProfile(Who::guest));
    state->supportTapped();
    EXPECT_TRUE(waitUntil([] { return appRouter().path() == "/support"; }));
    AppRouter::instance().pop();
    settle(450);

    // The build's website is a placeholder: it says so and opens nothing.
    int launched = 0;
    // This launcher reports success and counts its calls, so a count of 0 shows that the homepage
    // action stopped before trying to open anything.
    setUrlLauncherForTests([&](const QUrl &) { return ++launched > 0; });
    awaitTask(state->openHomepage());
    EXPECT_EQ(banner(), texts().localDemoOnly());
    EXPECT_EQ(launched, 0);
    // The launcher above refers to the local counter. Replacing it with one that captures nothing
    // leaves no reference to that variable once the test returns.
    setUrlLauncherForTests([](const QUrl &) { return false; });

    // The server's documents, else the cached copy, else nothing.
    const Json complete = Json::array({{{"user_agreement", " Terms text "}, {"privacy_policy", "Privacy text"}}});
    root->localStore()->saveLegalDocuments(complete);
    // With the server answering 503, the text found below can only come from the copy saved just
    // before.
    backend.failRoute("GET", "/public/legal", 503);
    auto cached = awaitTask(loadLegalDocumentForDisplay(provider(), root->localStore()));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ((*cached)["privacy_policy"], "Privacy text");
    // With neither a provider nor a store there is no source to ask, and the result is empty
    // instead of an error.
    EXPECT_FALSE(awaitTask(loadLegalDocumentForDisplay(nullptr, nullptr)).has_value());
}

TEST_F(ProfileScreenTest, SupportDotFollowsTheCachedTickets)
{
    ASSERT_TRUE(openProfile(Who::member));
    EXPECT_FALSE(state->supportDot());
    // The ticket is written straight to the store with no refresh of the page, so the dot has to
    // follow the store's own changes.
    root->localStore()->saveSupportTickets(Json::array({{{"id", 7}, {"status", "admin_responded"}}}));
    settle(30);
    EXPECT_TRUE(state->supportDot());
    EXPECT_TRUE(visible("profile-support-dot"));
    // The ticket was saved with the number 7 and is marked with the string "7"; the store has to
    // treat the two as the same ticket.
    root->localStore()->markTicketSeen("7", "2024-05-02T10:00:00Z");
    settle(30);
    EXPECT_FALSE(state->supportDot());
    EXPECT_FALSE(visible("profile-support-dot"));
}

TEST_F(ProfileScreenTest, ARefreshReplacesTheCachedTicketsOnlyWithALoadedList)
{
    ASSERT_TRUE(openProfile(Who::member));
    const Json cached = Json::array({{{"id", 7}, {"status", "admin_responded"}}});
    struct Case {
        const char *name;
        int ticketStatus; // 0: the usual answer
        bool kept;
    };
    for (const Case &c : {Case{"load fails", 503, true}, Case{"load answers", 0, false}}) {
        SCOPED_TRACE(c.name);
        root->localStore()->saveSupportTickets(cached);
        // Clears the 503 set by the first case, which would otherwise make the second load fail as
        // well.
        backend.clearKnobs();
        if (c.ticketStatus)
            backend.failRoute("GET", "/ticket", c.ticketStatus);
        awaitTask(state->refreshProfile());
        ASSERT_TRUE(root->localStore()->cachedSupportTickets().has_value());
        const Json &now = *root->localStore()->cachedSupportTickets();
        if (c.kept) {
            EXPECT_EQ(now, cached);
        } else {
            ASSERT_EQ(now.size(), 2u) << "the member's own tickets";
            // The cache held only ticket 7. Two tickets beginning with 71 show that the loaded
            // list took its place.
            EXPECT_EQ(now[0].value("id", 0), 71);
        }
    }
}

TEST_F(ProfileScreenTest, Pictures)
{
    // The body runs once for each look, with width and height set for it. A failed ASSERT returns
    // from this lambda only, not from the test around it.
    inEveryLook([&] {
        const std::pair<Who, const char *> states[] = {
            {Who::nobody, "signed-out"}, {Who::guest, "guest"}, {Who::pilot, "username"}, {Who::member, "email"}};
        for (const auto &[who, name] : states) {
            freshSession();
            ASSERT_TRUE(openProfile(who));
            useLook();
            awaitTask(provider()->devicesOrdersHolder().loadDevices());
            awaitTask(provider()->membershipHolder().refreshMembership());
            settle(300);
            savePicture("profile", name);
            // The guide's ring is shown only while signed out, so its picture belongs to this
            // account alone.
            if (who == Who::nobody) {
                appRouter().go("/profile?showLoginGuide=true");
                settle(1000);
                savePicture("profile", "login-guide");
            }
            if (who == Who::member) {
                awaitTask(state->onAboutTap());
                settle(400);
                savePicture("profile", "about-open");
            }
        }
        // The member's badge in the other membership states.
        for (const char *status : {"trial", "expired"}) {
            // The order matters: a fresh session, then the changed status in the fake account,
            // then the sign-in, so that the page loads the new status.
            freshSession();
            (*backend.accountForToken(FakeBackend::kMemberToken))["membership"]["status"] = status;
            ASSERT_TRUE(openProfile(Who::member));
            useLook();
            awaitTask(provider()->membershipHolder().refreshMembership());
            settle(300);
            // For these two states the badge is the status in capitals, so "trial" becomes
            // "TRIAL".
            EXPECT_EQ(state->badgeWord(), QString(status).toUpper());
            savePicture("profile", QStringLiteral("membership-%1").arg(status));
        }
    });
}

} // namespace
