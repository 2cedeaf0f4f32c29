// The notice bell and its pop-up, the notices page, the compose form and the rating sheet, in the
// root view against the fake backend.
#include "testkit/account_page_fixture.h"
#include "testkit/keyboard.h"

#include <functional>

#include <QGuiApplication>

#include "account/login_screen.h"
#include "notices/notice_bell.h"
#include "notices/notice_popup_service.h"
#include "notices/notices_screen.h"
#include "notices/rating_dialog.h"
#include "shell/kit/app_dialog.h"
#include "session/notices_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

TEST(NoticeBadge, CountsAboveNinetyNineShowAsNinetyNinePlus)
{
    // 99 is the last count shown as it is, and 100 the first that is capped.
    const struct {
        int unread;
        const char *text;
    } cases[] = {
        {1, "1"}, {9, "9"}, {99, "99"}, {100, "99+"}, {150, "99+"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(noticeBadgeText(c.unread), c.text) << c.unread;
}

// Both validators return an empty string for valid input and the rule text otherwise. Trimming
// comes first, so the padded "  abcd  " counts as 4 characters and fails, while " abcde " counts
// as 5 and passes.
TEST(NoticeComposeForm, LengthsCountAfterTrimmingAndBothFieldsShowTheRule)
{
    const QString rule = Localization::instance()->texts()->noticeLengthRule();
    const struct {
        QString title;
        bool ok;
    } titles[] = {
        {"  abcd  ", false}, {" abcde ", true}, {QString(100, 'x'), true}, {QString(101, 'x'), false}, {"", false},
    };
    for (const auto &c : titles)
        EXPECT_EQ(NoticeComposeFormState::validateTitle(c.title).isEmpty(), c.ok) << qPrintable(c.title);
    // A content needs ten characters after trimming: " 123456789 " leaves 9 and twenty spaces
    // leave none, so both fail. 5000 characters still pass.
    const struct {
        QString content;
        bool ok;
    } contents[] = {
        {" 123456789 ", false},
        {"1234567890", true},
        {QString(20, ' '), false},
        {QString(5000, 'y'), true},
    };
    for (const auto &c : contents)
        EXPECT_EQ(NoticeComposeFormState::validateContent(c.content).isEmpty(), c.ok) << qPrintable(c.content);

    // submit checks both fields even when the first one fails, and returns an invalid QVariant
    // unless both pass. The good submit after it has to clear the errors of the failed one.
    NoticeComposeFormState form;
    EXPECT_FALSE(form.submit("abc", "short").isValid());
    EXPECT_EQ(form.titleError(), rule);
    EXPECT_EQ(form.contentError(), rule);
    const QVariantMap result = form.submit("  Hello there \n", "\t Ten chars! ").toMap();
    EXPECT_TRUE(form.titleError().isEmpty());
    EXPECT_EQ(result.value("title").toString(), "Hello there");
    EXPECT_EQ(result.value("content").toString(), "Ten chars!");
}

TEST(NoticeSeenIds, KeepTheNewestTwoHundredAndStandInFromMemoryWithoutAStore)
{
    NoticePopupService::resetForTests();
    QStringList seen;
    for (int i = 0; i < 203; ++i)
        seen << QStringLiteral("n-%1").arg(i);
    // No account holder, so no store: the run keeps the list in memory.
    NoticePopupService::saveSeenIds(nullptr, "k", seen);
    // saveSeenIds trims the caller's own list as well. Of n-0 to n-202 the three at the front are
    // dropped, so callers must append the newest ids at the back.
    ASSERT_EQ(seen.size(), 200);
    EXPECT_EQ(seen.front(), "n-3");
    EXPECT_EQ(seen.back(), "n-202");
    EXPECT_EQ(NoticePopupService::loadSeenIds(nullptr, "k"), seen);
    // The lists are kept apart by key, so one account's seen notices don't hide another's.
    EXPECT_TRUE(NoticePopupService::loadSeenIds(nullptr, "other").isEmpty());
    // The list in memory outlives this test unless it is emptied here.
    NoticePopupService::resetForTests();
}

// Helpers for tests that plant a stored session, open a page and then drive the pop-up, the
// notices page or the rating sheet through their object names and state objects.
class NoticesTest : public AccountPageTest {
protected:
    // A session of any fixture account, by its token.
    void signInWith(const char *token)
    {
        // Writes both halves of a stored session, the token and the account's user record, as an
        // earlier run would have left them. The tests call this before open(), so that the app
        // starts signed in.
        awaitTask(secrets->writeToken(token));
        const Json *account = backend.accountForToken(token);
        ASSERT_TRUE(account);
        prefs->setString(prefkeys::currentUser, QString::fromStdString((*account)["user"].dump()));
    }
    // A dialog sheet is owned by its opener, and a sheet's own objects hang off the sheet.
    QObject *named(const char *name) const { return findObject(name); }
    QObject *popup() const { return named("notice-popup-dialog"); }
    NoticesScreenState *noticesPage() const { return findIn<NoticesScreenState>(window->contentItem(), "notices-state"); }
    // Runs virtual time forward in big steps (timers of minutes).
    void advanceBy(Millis by)
    {
        // Moves in whole seconds and lets the event loop run after each, so a timer's work is done
        // before the next second passes. An amount that is no multiple of 1000 ms is rounded up.
        for (Millis done{0}; done < by; done += Millis(1000)) {
            clock.advance(Millis(1000));
            settle(3);
        }
    }
    // Emits the application's own signal, since a test can't send the process to the background
    // and back.
    static void resume() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }
    // Opens the rating sheet over the notices page and returns its state, or null when that page
    // isn't open or the sheet doesn't appear in time. Callers assert on the result.
    RatingDialogState *openRating()
    {
        QQuickItem *context = noticesPage();
        if (!context)
            return nullptr;
        // Not awaited, because the tests go on to work with the sheet while it is open.
        fireAndForget(showDialogView(context, "RatingDialog.qml", {}), "[test] ");
        RatingDialogState *state = nullptr;
        waitUntil([&] { return (state = qobject_cast<RatingDialogState *>(named("rating-state"))) != nullptr; });
        return state;
    }
};

TEST_F(NoticesTest, TheNewestUnseenNoticePopsUpOncePerAccount)
{
    signInWith(FakeBackend::kMemberToken);
    open("/dashboard");
    ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
    settle(300);
    // Two unread notices: the newer one shows, the other is counted.
    EXPECT_TRUE(named("notice-popup-item-n-3"));
    // The older unread notice gets no item of its own; it only adds to the "more unread" line,
    // hence the 1 in the text below.
    EXPECT_FALSE(named("notice-popup-item-n-2"));
    auto *more = qobject_cast<QQuickItem *>(named("notice-popup-more-unread"));
    ASSERT_TRUE(more);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->property("text").toString(), texts().moreUnreadInInbox(1));
    EXPECT_EQ(textOf("notice-unread-badge-text"), "2");

    // Both are recorded as seen once it is closed, under the account's own key.
    const QString key = NoticePopupService::seenIdsKey(provider());
    // The key ends with a dot and the user id, which keeps the accounts on one device apart.
    EXPECT_TRUE(key.endsWith("." + provider()->userId())) << qPrintable(key);
    EXPECT_TRUE(NoticePopupService::showing());

    // An empty result is a plain close. The result "viewAll" would open the notices page as well.
    QMetaObject::invokeMethod(popup(), "finish", Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(waitUntil([&] { return !NoticePopupService::showing(); }));
    // n-2 was only counted, not shown, yet it is recorded too. The newest id stands last, which is
    // the end that trimming keeps.
    EXPECT_EQ(NoticePopupService::loadSeenIds(provider(), key), QStringList({"n-2", "n-3"}));
    // Another page's bell with the same notices: no second pop-up.
    appRouter().go("/shop");
    // A pop-up that must not come can't be waited for, so the test gives it time to appear and
    // then looks.
    settle(900);
    EXPECT_FALSE(popup());
    // Seen isn't read: closing the pop-up stops it from returning but leaves the unread count
    // alone.
    EXPECT_EQ(textOf("notice-unread-badge-text"), "2");
}

TEST_F(NoticesTest, ThePopUpIsACentredDialogAsHighAsItsNoticeUpToThreeQuartersOfTheWindow)
{
    // One line makes a dialog lower than the limit; 200 lines run into it.
    const struct {
        int lines;
        bool fills;
    } cases[] = {{1, false}, {200, true}};
    for (const auto &c : cases) {
        freshSession();
        signInWith(FakeBackend::kMemberToken);
        // The text goes into the notice that the pop-up will show, and before open(), so that the
        // page loads it with this length.
        QStringList lines;
        for (int i = 0; i < c.lines; ++i)
            lines << QStringLiteral("Line %1 of the maintenance plan.").arg(i);
        (*backend.accountForToken(FakeBackend::kMemberToken))["notices"][2]["content"] = lines.join('\n').toStdString();
        open("/dashboard", 800, 600);
        ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
        settle(300);
        QObject *dialog = popup();
        const qreal w = dialog->property("width").toReal(), h = dialog->property("height").toReal();
        // The width is the same for both lengths. At 480 in a window of 800 the dialog starts at x
        // = 160; the full height of 450 in 600 puts it at y = 75.
        EXPECT_EQ(w, 480) << c.lines;
        EXPECT_EQ(dialog->property("x").toReal(), (800 - w) / 2) << c.lines;
        EXPECT_EQ(dialog->property("y").toReal(), (600 - h) / 2) << c.lines;
        auto *list = qobject_cast<QQuickItem *>(named("notice-popup-list"));
        ASSERT_TRUE(list);
        // A content height above the list's own height means the notice scrolls; equal heights
        // mean that it fits.
        if (c.fills) {
            EXPECT_EQ(h, 450); // 0.75 of the window; the notice scrolls inside
            EXPECT_GT(list->property("contentHeight").toReal(), list->height());
        } else {
            EXPECT_LT(h, 300);
            EXPECT_EQ(list->property("contentHeight").toReal(), list->height());
        }
        // The footer stays inside the dialog however long the notice.
        auto *close = qobject_cast<QQuickItem *>(named("notice-popup-close-button"));
        ASSERT_TRUE(close);
        // The button's lower edge is mapped into the window's coordinates, in which the dialog's x
        // and y are given too.
        const QPointF bottom = close->mapToItem(window->contentItem(), QPointF(0, close->height()));
        EXPECT_LE(bottom.y(), dialog->property("y").toReal() + h) << c.lines;

        // The header's close icon only closes it.
        QMetaObject::invokeMethod(named("notice-popup-close-icon"), "clicked");
        ASSERT_TRUE(waitUntil([&] { return !NoticePopupService::showing(); }));
        EXPECT_EQ(appRouter().path(), "/dashboard");
    }
}

TEST_F(NoticesTest, TheShopAndProfileBellsPopUpTheNewestNoticeByThemselves)
{
    for (const char *page : {"/shop", "/profile"}) {
        freshSession();
        // Without this, what the first page's pop-up left in the service could keep the second
        // page's from showing.
        NoticePopupService::resetForTests();
        signInWith(FakeBackend::kMemberToken);
        open(page);
        ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000)) << page;
        EXPECT_TRUE(named("notice-popup-item-n-3")) << page;
        QMetaObject::invokeMethod(popup(), "finish", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitUntil([&] { return !NoticePopupService::showing(); }));
    }
    // The shop puts its bell first among the header's actions.
    QQuickItem *bell = nullptr, *refresh = nullptr;
    freshSession();
    signInWith(FakeBackend::kMemberToken);
    open("/shop");
    // Both items are looked up in one condition, so the comparison below starts only when the
    // whole header is there.
    ASSERT_TRUE(waitUntil([&] { return (bell = find("shop-notice-bell")) && (refresh = find("shop-refresh")); }));
    // Compared in scene coordinates, because the two may have different parents.
    EXPECT_LT(bell->mapToScene(QPointF()).x(), refresh->mapToScene(QPointF()).x());
}

// In each page header the bell and the refresh beside it are one size at every window width: both
// circles scale as lengths, both icons as icon sizes.
TEST_F(NoticesTest, TheBellAndTheRefreshBesideItGrowTogether)
{
    signInWith(FakeBackend::kMemberToken);
    noticesAlreadySeen(FakeBackend::kMemberToken);
    // The bell entries name the item that holds the bell in each header; the button itself has the
    // same name on the three pages and is looked up inside that item.
    const struct {
        const char *path, *bell, *refresh;
    } pages[] = {
        {"/dashboard", "dashboard-notice-slot", "dashboard-refresh"},
        {"/shop", "shop-notice-bell", "shop-refresh"},
        {"/profile", "profile-notice-bell", "profile-refresh"},
    };
    // The first visible glyph of the icon font inside an item.
    const std::function<QQuickItem *(QQuickItem *)> glyphIn = [&](QQuickItem *item) -> QQuickItem * {
        // Goes depth first and skips a hidden child with all it contains. An item without a
        // codePoint property reads as 0, so plain containers are searched instead of being taken
        // for a glyph. The lambda is held in a std::function so that it can call itself.
        for (QQuickItem *child : item->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->property("codePoint").toInt() != 0)
                return child;
            if (QQuickItem *found = glyphIn(child))
                return found;
        }
        return nullptr;
    };
    open("/dashboard");
    // The window is resized while open, so the headers also have to follow a change of size and
    // not just start at the right one.
    for (const QSize size : {QSize(800, 600), QSize(1440, 900), QSize(2560, 1440)}) {
        window->resize(size);
        settle(100);
        for (const auto &page : pages) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(page.path).arg(size.width()).toStdString());
            appRouter().go(page.path);
            // Lets the page change end before the header is measured.
            settle(450);
            QQuickItem *bell = findIn(find(page.bell), "notice-bell-button");
            QQuickItem *refresh = find(page.refresh);
            ASSERT_TRUE(bell && refresh);
            // Half a pixel of tolerance leaves room for rounding of scaled sizes.
            EXPECT_NEAR(refresh->height(), bell->height(), 0.5);
            QQuickItem *bellGlyph = glyphIn(bell);
            QQuickItem *refreshGlyph = glyphIn(refresh);
            ASSERT_TRUE(bellGlyph && refreshGlyph);
            EXPECT_NEAR(refreshGlyph->height(), bellGlyph->height(), 0.5);
        }
        savePicture("profile", QStringLiteral("header-%1").arg(size.width()));
    }
}

// A guest who signs in as a member with an unread notice: the pop-up waits for the page the
// sign-in moves on to, shows there, and counts as seen only once it could be read.
TEST_F(NoticesTest, ASignInOfAMemberWithAnUnreadNoticePopsItUpOnTheNextPage)
{
    // Whichever page the guest starts from, the sign-in is expected to end on the dashboard.
    for (const char *under : {"/dashboard", "/profile", "/shop"}) {
        SCOPED_TRACE(under);
        freshSession();
        NoticePopupService::resetForTests();
        // No session is planted here, so the app starts as a guest.
        open(under);
        ASSERT_TRUE(waitUntil([&] { return provider()->isGuest(); }, 8000));
        // The guest's own notice first.
        ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
        QMetaObject::invokeMethod(popup(), "finish", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitUntil([&] { return !NoticePopupService::showing() && !popup(); }));
        // The member's notices are replaced before the sign-in, so that the list loaded afterwards
        // holds just the unread n-77.
        Json *member = backend.account(FakeBackend::kFormMemberEmail);
        ASSERT_TRUE(member);
        (*member)["notices"] = Json::array({Json{{"id", "n-77"},
                                                 {"title", "Welcome"},
                                                 {"content", "Hello"},
                                                 {"status", "published"},
                                                 {"created_at", "2024-06-03T09:30:00Z"},
                                                 {"is_read", false}}});
        fireAndForget(appRouter().push("/login"), "[test] ");
        settle(450);
        auto *login = findIn<LoginScreenState>(window->contentItem(), "login-state");
        ASSERT_TRUE(login);
        login->setIdentifier(FakeBackend::kFormMemberEmail);
        login->setPassword(FakeBackend::kMemberPassword);
        login->signInTapped();
        // Not over the sign-in page, which is about to go.
        bool overSignIn = false;
        ASSERT_TRUE(waitUntil(
            [&] {
                // Checked at each poll and kept once true. A pop-up that flashed over the sign-in
                // page and went with it would be missed by a single check after the wait.
                overSignIn = overSignIn || (popup() && appRouter().path() == "/login");
                return appRouter().path() == "/dashboard";
            },
            8000));
        EXPECT_FALSE(overSignIn);
        ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
        settle(600); // past the page change: it stays
        ASSERT_TRUE(popup());
        EXPECT_TRUE(named("notice-popup-item-n-77"));
        // Taken after the sign-in, as the key depends on the account that is signed in at that
        // moment.
        const QString key = NoticePopupService::seenIdsKey(provider());
        // The pop-up is up but neither closed nor open for long enough, so nothing may be recorded
        // yet.
        EXPECT_TRUE(NoticePopupService::loadSeenIds(provider(), key).isEmpty());
        // Left open over a page that stays, it has been read.
        EXPECT_TRUE(waitUntil([&] { return NoticePopupService::loadSeenIds(provider(), key) == QStringList({"n-77"}); },
                              int(NoticePopupTimings::readAfter.count()) + 2000));
        QMetaObject::invokeMethod(popup(), "finish", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitUntil([&] { return !NoticePopupService::showing(); }));
    }
}

// A pop-up that goes with its page before anyone could read it comes back on the next one; one
// that the user closed does not.
TEST_F(NoticesTest, APopUpGoneWithItsPageUnreadShowsAgainOnTheNext)
{
    signInWith(FakeBackend::kMemberToken);
    open("/dashboard");
    ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
    // Fetched once; the account stays the same for the rest of the test.
    const QString key = NoticePopupService::seenIdsKey(provider());
    appRouter().go("/shop");
    // Waits until the dashboard is really gone. Otherwise the pop-up found next could still be the
    // dashboard's own.
    ASSERT_TRUE(waitUntil([&] { return find("ShopScreen") && !find("DashboardScreen"); }, 4000));
    ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
    // The page change took the first pop-up away before it counted as read, so its ids are not in
    // the list.
    EXPECT_TRUE(NoticePopupService::loadSeenIds(provider(), key).isEmpty());
    // Closed by the user this time: the ids are recorded at once, without the reading time.
    QMetaObject::invokeMethod(named("notice-popup-close-button"), "clicked");
    ASSERT_TRUE(waitUntil([&] { return !NoticePopupService::showing() && !popup(); }));
    EXPECT_EQ(NoticePopupService::loadSeenIds(provider(), key), QStringList({"n-2", "n-3"}));
    appRouter().go("/profile");
    settle(900);
    EXPECT_FALSE(popup());
}

// One modal at a time, whichever comes first: a sheet due while the notice is up waits for it,
// the notice due while a sheet is up waits for that, and Escape closes the one that shows.
TEST_F(NoticesTest, APopUpDueWhileAnotherModalIsOpenWaitsForIt)
{
    signInWith(FakeBackend::kMemberToken);
    open("/dashboard");
    // Key events reach the shortcuts only in an active window, and this test closes its dialogs
    // with Escape.
    ASSERT_TRUE(activate(window.get()));
    ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
    QQuickItem *page = find("DashboardScreen");
    ASSERT_TRUE(page);
    // Looks the sheet up anew on each call, since it is created and destroyed several times here.
    const auto sheet = [&] { return named("app-dialog-sheet"); };
    // Asked for while the notice is up. The request is held back: no sheet exists yet, and the
    // open modal is still the notice.
    fireAndForget(showInfoDialog(page, "Payment", "Pay for the plan"), "[test] ");
    settle(300);
    EXPECT_FALSE(sheet());
    EXPECT_TRUE(hasOpenModal(window.get()));
    // One Escape closes the notice alone, and the waiting sheet then opens by itself. Were the key
    // to reach both, the sheet would not be found here.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !popup() && sheet(); }));
    settle(300);
    savePicture("notice-popup", "waited-sheet");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheet() && !hasOpenModal(window.get()); }));

    // The notice again (its seen list emptied), due while a sheet is up.
    NoticePopupService::resetForTests();
    // A named list is needed, because saveSeenIds changes the list it is given.
    QStringList none;
    NoticePopupService::saveSeenIds(provider(), NoticePopupService::seenIdsKey(provider()), none);
    fireAndForget(showInfoDialog(page, "Payment", "Pay for the plan"), "[test] ");
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    // Asked for directly instead of waiting for a bell, so that the request surely falls in the
    // time the sheet is up.
    fireAndForget(NoticePopupService::maybeShowPopup(page, provider()), "[test] ");
    settle(300);
    EXPECT_FALSE(popup());
    // A notice that is still waiting was not shown, so it must not count as seen.
    EXPECT_TRUE(NoticePopupService::loadSeenIds(provider(), NoticePopupService::seenIdsKey(provider())).isEmpty());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheet() && popup(); }));
    settle(300);
    savePicture("notice-popup", "after-sheet");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // showing() has to turn false as well as the dialog going away; left true, it would tell the
    // service that a pop-up is still up.
    ASSERT_TRUE(waitUntil([&] { return !popup() && !NoticePopupService::showing(); }));
}

TEST_F(NoticesTest, ViewAllClosesThePopUpAndOpensTheNotices)
{
    signInWith(FakeBackend::kMemberToken);
    open("/dashboard");
    ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
    // The same call as a plain close, but with a result that sends the user on to the notices.
    QMetaObject::invokeMethod(popup(), "finish", Q_ARG(QVariant, QVariant("viewAll")));
    ASSERT_TRUE(waitUntil([&] { return appRouter().path() == "/notices"; })) << qPrintable(appRouter().path());
    EXPECT_EQ(appRouter().depth(), 2); // pushed: back returns to the dashboard
}

// The pop-up shows its account's notice: once that account signs out, or another signs in, while
// it is open, it closes, and its "View all" opens no notices of whoever is signed in now.
TEST_F(NoticesTest, APopUpEndsWithItsAccount)
{
    // The second round signs another account in right after the sign-out, so the old pop-up must
    // not be taken over by the new session.
    for (const bool anotherSignsIn : {false, true}) {
        SCOPED_TRACE(anotherSignsIn ? "another account's sign-in" : "a sign-out");
        freshSession();
        NoticePopupService::resetForTests();
        signInWith(FakeBackend::kMemberToken);
        open("/dashboard");
        ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
        // The dialog may be destroyed at any moment from here on. The QPointer then turns null, so
        // the checks below don't touch a dead object.
        QPointer<QObject> shown = popup();
        awaitTask(provider()->logout(true));
        if (anotherSignsIn) {
            ASSERT_TRUE(awaitTask(provider()->login(QString::fromLatin1(FakeBackend::kFormMemberEmail),
                                                    QString::fromLatin1(FakeBackend::kMemberPassword), std::nullopt, std::nullopt,
                                                    LoginErrorTexts{})));
        }
        // Either outcome will do: the dialog is destroyed, or it still exists but is no longer
        // open.
        EXPECT_TRUE(waitUntil([&] { return !shown || !shown->property("opened").toBool(); }))
            << "the signed-out account's notice is still shown";
        // Sets a known path first, so that a push to the notices by the old pop-up would show as a
        // change.
        appRouter().go("/dashboard");
        settle(100);
        // If the closed dialog still exists, it is given a late "View all", which must lead
        // nowhere.
        if (shown)
            QMetaObject::invokeMethod(shown, "finish", Q_ARG(QVariant, QVariant("viewAll")));
        settle(300);
        EXPECT_EQ(appRouter().path(), "/dashboard");
        // The session that follows may have a notice of its own up. It is closed here so that the
        // next round starts with nothing showing.
        if (QObject *next = popup())
            QMetaObject::invokeMethod(next, "finish", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitUntil([&] { return !NoticePopupService::showing(); }));
    }
}

TEST_F(NoticesTest, TheUnreadCountIsRefreshedAtMostOncePerMinute)
{
    // The minutes below pass by moving the clock, so the test doesn't wait for them.
    useVirtualTime();
    signInWith(FakeBackend::kMemberToken);
    open("/notices");
    // Past the start-up window, which holds such requests until the start-up batch answers.
    advanceBy(Millis(61'000));
    const auto counts = [&] { return backend.requestCount("GET", "/notices/unread-count"); };
    // The counts below are compared with this one, so requests made during start-up don't matter.
    const int before = counts();
    // A bell's first frame refreshes without asking the throttle.
    // Placed after construction, as QML does: the bell starts once it is in a scene.
    auto *bell = new NoticePopupSchedulerState;
    bell->setParentItem(noticesPage());
    ASSERT_TRUE(waitUntil([&] { return counts() == before + 1; }));
    // The bell's own refresh started the minute, so a throttled one right after it is refused and
    // reports false.
    EXPECT_FALSE(NoticePopupSchedulerState::refreshUnreadCountThrottled(provider()));

    advanceBy(Millis(30'000));
    // Coming back to the foreground asks through the throttle: 30 seconds after the last refresh
    // it sends nothing.
    resume();
    settle(50);
    EXPECT_EQ(counts(), before + 1);
    // A wall clock set back an hour holds nothing off: the minute counts on monotonic time.
    clock.setWallTime(Instant::fromMillisSinceEpoch(clock.now().millisSinceEpoch() - 3'600'000, true));
    // 30 and 31 seconds make 61 since the last refresh, so the next return to the foreground may
    // ask again.
    advanceBy(Millis(31'000));
    resume();
    ASSERT_TRUE(waitUntil([&] { return counts() == before + 2; }));

    // The 300 s timer refreshes too; a second bell's first frame is not held back.
    advanceBy(Millis(300'000));
    ASSERT_TRUE(waitUntil([&] { return counts() == before + 3; }));
    auto *second = new NoticePopupSchedulerState;
    second->setParentItem(noticesPage());
    ASSERT_TRUE(waitUntil([&] { return counts() == before + 4; }));

    // Gone bells stop their timers.
    delete bell;
    delete second;
    // One second more than the timer's period, so a timer that outlived its bell would have fired
    // by now.
    advanceBy(Millis(301'000));
    settle(50);
    EXPECT_EQ(counts(), before + 4);
    // Without a provider the call reports false instead of failing.
    EXPECT_FALSE(NoticePopupSchedulerState::refreshUnreadCountThrottled(nullptr));
}

TEST_F(NoticesTest, SignedOutBellsAskNothing)
{
    // With nobody signed in, a refresh must be refused before it reaches the backend.
    signInAs(Who::nobody);
    open("/notices");
    // The notices need a session: the guard sends a signed-out visit to the sign-in page.
    EXPECT_EQ(appRouter().path(), "/login");
    EXPECT_FALSE(NoticePopupSchedulerState::refreshUnreadCountThrottled(provider()));
    // The refused call leaves no time behind, so it doesn't use up the minute for a session that
    // starts later.
    EXPECT_FALSE(NoticePopupSchedulerState::lastUnreadRefreshAt().has_value());
    EXPECT_EQ(backend.requestCount("GET", "/notices/unread-count"), 0);
}

TEST_F(NoticesTest, SignedOutWhileOnThePageTheListEmptiesAndAPullSaysSo)
{
    signInWith(FakeBackend::kMemberToken);
    open("/notices");
    // The list must be filled before the sign-out, or the empty state at the end would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return visible("notice-card-n-3"); }));
    awaitTask(provider()->logout(true));
    settle(100);
    ASSERT_FALSE(provider()->isAuthenticated());
    // Removes a message left from before, so that the one checked below can only come from the
    // pull.
    clearBanner();
    // The provider refuses the load signed out and empties the list: the empty state, without
    // the compose or mark-all buttons.
    awaitTask(noticesPage()->refreshNotices(true));
    EXPECT_EQ(banner(), texts().unableToRefreshNotices());
    ASSERT_TRUE(waitUntil([&] { return visible("notice-empty-state"); })) << qPrintable(appRouter().path());
    EXPECT_FALSE(visible("notice-compose-button"));
    EXPECT_FALSE(visible("notice-mark-all-read"));
    EXPECT_EQ(provider()->noticesHolder().unreadNoticeCount(), 0);
}

TEST_F(NoticesTest, TappingAnUnreadNoticeMarksItAndMarkAllClearsTheRest)
{
    signInWith(FakeBackend::kMemberToken);
    open("/notices");
    ASSERT_TRUE(waitUntil([&] { return visible("notice-card-n-3"); }));
    // n-1 comes as already read, n-2 and n-3 as unread. The compose button stays hidden because
    // this account is no administrator.
    EXPECT_FALSE(visible("notice-unread-n-1"));
    EXPECT_TRUE(visible("notice-unread-n-2"));
    EXPECT_TRUE(visible("notice-mark-all-read"));
    EXPECT_FALSE(visible("notice-compose-button"));

    noticesPage()->handleNoticeTap("n-1"); // already read: no request
    settle(200);
    EXPECT_EQ(backend.requestCount("POST", "/notices/n-1/read"), 0);
    noticesPage()->handleNoticeTap("n-2");
    ASSERT_TRUE(waitUntil([&] { return !visible("notice-unread-n-2"); }));
    EXPECT_EQ(backend.requestCount("POST", "/notices/n-2/read"), 1);
    // Of the two unread notices only the tapped one is cleared; n-3 is left for the mark-all
    // below.
    EXPECT_EQ(noticesPage()->unreadCount(), 1);

    noticesPage()->markAllTapped();
    ASSERT_TRUE(waitUntil([&] { return !visible("notice-mark-all-read"); }));
    EXPECT_FALSE(visible("notice-unread-n-3"));
    // The page's marks and the count in the shared holder, which the bells use, have to agree.
    EXPECT_EQ(provider()->noticesHolder().unreadNoticeCount(), 0);
}

TEST_F(NoticesTest, TheFirstLoadFailsQuietlyAndAPullSaysSo)
{
    signInWith(FakeBackend::kMemberToken);
    // Set before open(), so that it hits the page's very first load.
    backend.failRoute("GET", "/notices", 503);
    open("/notices");
    // The loading flag is also false before the load starts, so the wait asks for a sent request
    // as well.
    ASSERT_TRUE(waitUntil(
        [&] { return backend.requestCount("GET", "/notices") > 0 && !provider()->noticesHolder().isLoadingNotices(); }));
    settle(100);
    EXPECT_TRUE(visible("notice-empty-state"));
    // Only this one message is ruled out; a banner about something else would not fail the test.
    EXPECT_NE(banner(), texts().unableToRefreshNotices());
    // The route still fails. The argument true marks a pull by the user, and that is what makes
    // the failure visible.
    awaitTask(noticesPage()->refreshNotices(true));
    EXPECT_EQ(banner(), texts().unableToRefreshNotices());
}

TEST_F(NoticesTest, AnAdministratorPublishesATrimmedNotice)
{
    signInWith("tok-admin-0001");
    open("/notices");
    ASSERT_TRUE(waitUntil([&] { return visible("notice-compose-button"); }));
    noticesPage()->composeTapped();
    QObject *dialog = nullptr;
    // The assignment inside the condition keeps the dialog for the steps below once it is found.
    ASSERT_TRUE(waitUntil([&] { return (dialog = named("notice-compose-dialog")) != nullptr; }));
    settle(250);
    auto *title = qobject_cast<QQuickItem *>(named("notice-compose-title"));
    auto *content = qobject_cast<QQuickItem *>(named("notice-compose-content"));
    ASSERT_TRUE(title && content);
    // The field stops at the same 100 characters that the title's validation allows.
    EXPECT_EQ(title->property("maximumLength").toInt(), 100);

    // Too short: the dialog stays with the rule under both fields, and nothing is sent.
    title->setProperty("text", "Hey");
    content->setProperty("text", "short");
    // Calls the dialog's own submit, which runs the validation before anything is sent.
    QMetaObject::invokeMethod(dialog, "submit");
    settle(100);
    EXPECT_TRUE(visible("notice-compose-title-error"));
    EXPECT_TRUE(visible("notice-compose-content-error"));
    EXPECT_TRUE(named("notice-compose-dialog"));
    EXPECT_EQ(backend.requestCount("POST", "/admin/notices"), 0);

    // Typing stops at 5000 characters.
    content->setProperty("text", QString(5001, 'z'));
    // The last character is cut off by the field itself, before any validation runs.
    EXPECT_EQ(content->property("text").toString().size(), 5000);

    title->setProperty("text", "  Servers upgraded  ");
    content->setProperty("text", "\n All nodes now run the new core. \n");
    QMetaObject::invokeMethod(dialog, "submit");
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().noticeSent(); })) << qPrintable(banner());
    const auto sent = backend.lastRequest("/admin/notices");
    ASSERT_TRUE(sent);
    // Checks the request as sent: the spaces and line breaks around both texts are gone, those
    // between the words remain.
    const Json body = parseJson(sent->body);
    EXPECT_EQ(body["title"], "Servers upgraded");
    EXPECT_EQ(body["content"], "All nodes now run the new core.");
    // The page reloads its list through the provider.
    ASSERT_TRUE(waitUntil([&] {
        // Searches the row model and not the drawn cards, so the new notice is found even when its
        // card is out of view.
        const RowListModel *cards = noticesPage()->noticeList();
        for (int i = 0; i < cards->count(); ++i) {
            if (cards->get(i)["title"] == "Servers upgraded")
                return true;
        }
        return false;
    }));
}

TEST_F(NoticesTest, ARefusedPublishSaysSo)
{
    signInWith("tok-admin-0001");
    // Only the publish route fails; loading the page and its list works as usual.
    backend.failRoute("POST", "/admin/notices", 500);
    open("/notices");
    ASSERT_TRUE(waitUntil([&] { return visible("notice-compose-button"); }));
    noticesPage()->composeTapped();
    QObject *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = named("notice-compose-dialog")) != nullptr; }));
    settle(250);
    // Both texts meet the length rule, so the request is really sent and the message comes from
    // the backend's refusal, not from validation.
    named("notice-compose-title")->setProperty("text", "Hello all");
    named("notice-compose-content")->setProperty("text", "A long enough message.");
    QMetaObject::invokeMethod(dialog, "submit");
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().unableToSendNotice(); })) << qPrintable(banner());
}

TEST_F(NoticesTest, TheRatingSheetShowsTheEarlierRatingAndSendsATappedOne)
{
    signInWith(FakeBackend::kMemberToken);
    open("/notices");
    RatingDialogState *rating = openRating();
    ASSERT_TRUE(rating);
    // The earlier rating is fetched after the sheet opens, so the stars mean something only once
    // loading has ended.
    ASSERT_TRUE(waitUntil([&] { return !rating->loading(); }));
    EXPECT_EQ(rating->stars(), 5);
    // A sheet as high as its stars, on the window's bottom edge.
    settle(300);
    QObject *sheet = named("rating-dialog");
    const qreal h = sheet->property("height").toReal();
    // The window is 900 high. A sheet below 360 is sized by its content, and its top plus its
    // height must meet the lower edge.
    EXPECT_LT(h, 900 * 0.4);
    EXPECT_EQ(sheet->property("y").toReal() + h, 900);

    // Refused: the tapped stars stay, the sheet stays open for another tap.
    backend.failRoute("POST", "/review", 500);
    rating->starTapped(3);
    // starTapped sets the stars and the submitting flag before it returns, so both are checked
    // without a wait.
    EXPECT_EQ(rating->stars(), 3);
    EXPECT_TRUE(rating->submitting());
    rating->starTapped(1); // ignored while one is on its way
    auto *close = qobject_cast<QQuickItem *>(named("rating-close"));
    ASSERT_TRUE(close);
    // The sheet can't be closed while a rating is on its way; the button comes back once the
    // answer is in.
    EXPECT_FALSE(close->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !rating->submitting(); }));
    EXPECT_EQ(banner(), texts().ratingFailed());
    EXPECT_EQ(rating->stars(), 3);
    // The tap on one star left no trace: neither a second request nor a change of the three stars.
    EXPECT_EQ(backend.requestCount("POST", "/review"), 1);
    EXPECT_TRUE(close->isEnabled());

    // Lifts the forced failure so that the next tap gets through.
    backend.clearKnobs();
    // After a successful rating the sheet closes by itself and takes its state object with it; the
    // raw pointer must not be used after that.
    QPointer<RatingDialogState> alive(rating);
    // The same star again: three is already shown, but the refused rating was not stored, so the
    // tap has to send it.
    rating->starTapped(3);
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().ratingThanks(); })) << qPrintable(banner());
    EXPECT_TRUE(waitUntil([&] { return !alive || !named("rating-dialog"); }));
    EXPECT_EQ((*backend.accountForToken(FakeBackend::kMemberToken))["review"]["stars"], 3);
}

// The stars are one row of choices: Left and Right step along it in the reading direction.
TEST_F(NoticesTest, TheArrowKeysStepAlongTheStars)
{
    // Arabic is laid out from right to left, so there the second star lies to the left of the
    // first, and Left is the key that moves on.
    for (const bool arabic : {false, true}) {
        SCOPED_TRACE(arabic ? "ar" : "en");
        freshSession();
        signInWith(FakeBackend::kMemberToken);
        // Set before open(), so that the app starts in this language with its layout mirrored.
        if (arabic)
            prefs->setString(prefkeys::appLanguage, QStringLiteral("ar"));
        open("/notices");
        ASSERT_TRUE(activate(window.get()));
        RatingDialogState *rating = openRating();
        ASSERT_TRUE(rating);
        ASSERT_TRUE(waitUntil([&] { return !rating->loading(); }));
        settle(400);
        QQuickItem *first = find("rating-star-1");
        QQuickItem *second = find("rating-star-2");
        ASSERT_TRUE(first && second);
        // Focus reaches the row by Tab, as a keyboard user would get there, before the arrow keys
        // are tried.
        ASSERT_TRUE(tabTo(window.get(), first));
        const Qt::Key onward = arabic ? Qt::Key_Left : Qt::Key_Right;
        QTest::keyClick(window.get(), onward);
        EXPECT_TRUE(focusIsIn(window.get(), second));
        // The opposite key must lead back to the first star.
        QTest::keyClick(window.get(), onward == Qt::Key_Left ? Qt::Key_Right : Qt::Key_Left);
        EXPECT_TRUE(focusIsIn(window.get(), first));
        EXPECT_FALSE(rating->submitting()); // stepping sends nothing
        // Removed again, so that Arabic doesn't carry over into what runs next.
        prefs->remove(prefkeys::appLanguage);
    }
}

TEST_F(NoticesTest, WithoutARatingTheSheetShowsEmptyStars)
{
    signInWith(FakeBackend::kUsernameToken);
    // A failed fetch must end the loading state too and leave the stars at 0.
    backend.failRoute("GET", "/review", 500);
    open("/notices");
    RatingDialogState *rating = openRating();
    ASSERT_TRUE(rating);
    ASSERT_TRUE(waitUntil([&] { return !rating->loading(); }));
    EXPECT_EQ(rating->stars(), 0);
}

TEST_F(NoticesTest, Pictures)
{
    // Runs the whole block once for each look, with the fixture's current width and height. Each
    // run needs its own session, as the one before has changed what was seen.
    inEveryLook([&] {
        freshSession();
        signInWith(FakeBackend::kMemberToken);
        open("/dashboard", width, height);
        useLook();
        ASSERT_TRUE(waitUntil([&] { return popup() != nullptr; }, 8000));
        settle(400);
        savePicture("notice-popup", "newest");
        QMetaObject::invokeMethod(popup(), "finish", Q_ARG(QVariant, QVariant()));
        // The pop-up must be gone before the page changes, or it would cover the list in the next
        // picture.
        waitUntil([&] { return !NoticePopupService::showing(); });
        NoticePopupService::resetForTests();

        appRouter().go("/notices");
        settle(500);
        ASSERT_TRUE(waitUntil([&] { return visible("notice-card-n-3"); }));
        settle(200);
        savePicture("notices", "list");

        RatingDialogState *rating = openRating();
        ASSERT_TRUE(rating);
        waitUntil([&] { return !rating->loading(); });
        settle(400);
        savePicture("notices-rating", "stars");
        // Closes the sheet so that it isn't left open when the next look begins.
        QMetaObject::invokeMethod(named("rating-dialog"), "finish", Q_ARG(QVariant, QVariant()));
        settle(300);
    });
    inEveryLook([&] {
        freshSession();
        signInWith("tok-admin-0001");
        open("/notices", width, height);
        useLook();
        ASSERT_TRUE(waitUntil([&] { return visible("notice-compose-button"); }));
        noticesPage()->composeTapped();
        QObject *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = named("notice-compose-dialog")) != nullptr; }));
        // Two characters in the title and none in the content break both length rules, so the
        // picture shows both errors.
        named("notice-compose-title")->setProperty("text", "Hi");
        QMetaObject::invokeMethod(dialog, "submit");
        settle(400);
        savePicture("notices-compose", "errors");
        QMetaObject::invokeMethod(dialog, "finish", Q_ARG(QVariant, QVariant()));
        settle(300);

        freshSession();
        // An account whose notices page is empty, for the picture of the empty state.
        signInWith(FakeBackend::kUsernameToken);
        open("/notices", width, height);
        useLook();
        ASSERT_TRUE(waitUntil([&] { return visible("notice-empty-state"); }));
        settle(200);
        savePicture("notices", "empty");
    });
}

} // namespace
