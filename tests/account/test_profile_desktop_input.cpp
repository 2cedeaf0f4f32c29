// The profile's language picker with a desktop's wheel and keys: every language within reach
// at the default window size and the small one.
#include "testkit/account_page_fixture.h"

#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include "account/profile_screen.h"
#include "core/async.h"

using namespace tv;
using namespace tv::test;

namespace {

class ProfileDesktopInput : public AccountPageTest {
protected:
    void wheelAt(QPointF at, int notches)
    {
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &event);
        settle(20);
    }
    // The row lies wholly inside the picker's scroll view.
    bool inView(const char *row)
    {
        QQuickItem *item = find(row);
        QQuickItem *view = find("profile-language-scroll");
        if (!item || !view)
            return false;
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRectF v = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
        return v.contains(r);
    }
};

TEST_F(ProfileDesktopInput, EveryLanguageIsReachedByWheelAndKeys)
{
    for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
        freshSession();
        signInAs(Who::member);
        open(QStringLiteral("/profile"), size.width(), size.height());
        QMetaObject::invokeMethod(find("ProfileScreen"), "openLanguagePicker");
        settle(400);
        ASSERT_TRUE(find("profile-language-scroll")) << size.width();
        ASSERT_TRUE(inView("profile-language-en"));
        ASSERT_FALSE(inView("profile-language-ur")) << "the list should outgrow the sheet";

        // The wheel over the list, a notch at a time, reaches the last language.
        QQuickItem *view = find("profile-language-scroll");
        const QPointF over = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        int notches = 0;
        while (!inView("profile-language-ur") && notches < 40) {
            wheelAt(over, -1);
            ++notches;
        }
        EXPECT_TRUE(inView("profile-language-ur")) << size.width();
        EXPECT_LT(notches, 12) << "a notch should move a desktop-sized step";
        EXPECT_FALSE(inView("profile-language-en"));

        // Home and End from the keyboard.
        QTest::keyClick(window.get(), Qt::Key_Home);
        settle(20);
        EXPECT_TRUE(inView("profile-language-en"));
        QTest::keyClick(window.get(), Qt::Key_End);
        settle(20);
        EXPECT_TRUE(inView("profile-language-ar"));
        EXPECT_TRUE(inView("profile-language-ur"));
    }
}

// The list opens on the language in use (the system's here), focused, so the arrows step from it
// at once.
TEST_F(ProfileDesktopInput, TheLanguageListOpensOnTheCurrentLanguageForTheArrows)
{
    signInAs(Who::member);
    open(QStringLiteral("/profile"));
    QMetaObject::invokeMethod(find("ProfileScreen"), "openLanguagePicker");
    settle(400);
    QQuickItem *current = find("profile-language-system");
    ASSERT_TRUE(current);
    QQuickItem *focused = window->activeFocusItem();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->parentItem(), current) << "the focus is on " << qPrintable(focused->objectName());
    QTest::keyClick(window.get(), Qt::Key_Down);
    settle(20);
    ASSERT_TRUE(window->activeFocusItem());
    EXPECT_NE(window->activeFocusItem()->parentItem(), current) << "Down did not step on";
    EXPECT_TRUE(window->activeFocusItem()->parentItem()->objectName().startsWith(QStringLiteral("profile-language-")));
}

} // namespace

namespace {

class ArabicWindow : public ProfileDesktopInput {
protected:
    QRectF sceneRect(const char *name)
    {
        QQuickItem *item = find(name);
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }
};

// In Arabic the whole window mirrors: the rail on the right, pop-ups included.
TEST_F(ArabicWindow, TheWholeWindowMirrors)
{
    for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
        freshSession();
        signInAs(Who::member);
        open(QStringLiteral("/profile"), size.width(), size.height());
        ASSERT_TRUE(root->localStore()->setAppLanguage("ar"));
        settle(400);
        ASSERT_TRUE(Localization::instance()->rightToLeft());
        const QRectF rail = sceneRect("shell-side-rail");
        ASSERT_FALSE(rail.isEmpty());
        EXPECT_GT(rail.left(), size.width() / 2.0) << size.width();
        savePicture(QStringLiteral("profile"), QStringLiteral("arabic"));

        QMetaObject::invokeMethod(find("ProfileScreen"), "openLanguagePicker");
        settle(400);
        // The check mark of the chosen language sits at the start edge, now the right.
        QQuickItem *title = find("app-dialog-title");
        ASSERT_TRUE(title);
        EXPECT_TRUE(title->property("effectiveHorizontalAlignment").toInt() == Qt::AlignRight
                    || sceneRect("app-dialog-title").right() > size.width() / 2.0);
        savePicture(QStringLiteral("profile-language"), QStringLiteral("arabic"));
        QMetaObject::invokeMethod(find("ProfileScreen"), "openLanguagePicker");
        QTest::keyClick(window.get(), Qt::Key_Escape);
        settle(400);

        // A sub-page and a tab page, mirrored.
        appRouter().go(QStringLiteral("/device"));
        settle(1300);
        savePicture(QStringLiteral("devices"), QStringLiteral("arabic"));
        appRouter().go(QStringLiteral("/shop"));
        settle(1300);
        savePicture(QStringLiteral("shop"), QStringLiteral("arabic"));
        appRouter().go(QStringLiteral("/profile"));
        settle(450);
        ASSERT_TRUE(root->localStore()->setAppLanguage("en"));
        settle(400);
        EXPECT_LT(sceneRect("shell-side-rail").left(), size.width() / 2.0);
    }
}

} // namespace

namespace {

TEST_F(ProfileDesktopInput, Pictures)
{
    inEveryLook([&] {
        freshSession();
        signInAs(Who::member);
        open(QStringLiteral("/profile"), width, height);
        useLook();
        savePicture(QStringLiteral("profile"), QStringLiteral("page"));
        QMetaObject::invokeMethod(find("ProfileScreen"), "openLanguagePicker");
        settle(400);
        QTest::keyClick(window.get(), Qt::Key_End);
        settle(50);
        EXPECT_TRUE(inView("profile-language-ur"));
        savePicture(QStringLiteral("profile-language"), QStringLiteral("scrolled-to-end"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        settle(300);
        EXPECT_FALSE(visible("profile-language-list"));

        // The logout confirmation is a centred dialog with its two buttons, and Escape cancels it.
        QMetaObject::invokeMethod(find("ProfileScreen"), "openLogoutDialog", Q_ARG(QVariant, false));
        settle(300);
        QQuickItem *confirm = find("profile-logout-confirm");
        ASSERT_TRUE(confirm && confirm->isVisible());
        EXPECT_FALSE(visible("app-dialog-handle"));
        const QRectF r = confirm->mapRectToScene(QRectF(0, 0, confirm->width(), confirm->height()));
        EXPECT_LT(r.bottom(), height - 40); // not a sheet on the window's bottom edge
        savePicture(QStringLiteral("profile-logout"), QStringLiteral("confirm"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        settle(300);
        EXPECT_FALSE(visible("profile-logout-confirm"));
    });
}

// The banner's action under a real mouse: pressed while the banner shows and while it leaves, it
// goes to the dashboard (a leaving banner fades where it stands, so the action stays under the
// pointer); a press on the banner's text stays on the banner.
TEST_F(ProfileDesktopInput, TheDeveloperBannersActionTakesARealClickUntilTheBannerIsGone)
{
    struct Case {
        int clickAfterMs;
        bool goes;
    };
    // 3 s display time, then 250 ms of exit.
    const Case cases[] = {{400, true}, {2900, true}, {3100, true}, {3400, false}};
    for (const Case &c : cases) {
        freshSession();
        signInAs(Who::member);
        open(QStringLiteral("/profile"), 836, 517);
        useVirtualTime();
        auto *state = findIn<ProfileScreenState>(window->contentItem(), "profile-state");
        ASSERT_TRUE(state);
        for (int i = 0; i < 5; ++i) {
            awaitTask(state->onAboutTap());
            settle(5);
        }
        ASSERT_EQ(banner(), texts().developerModeActivated());
        QQuickItem *action = find("message-banner-action");
        QQuickItem *text = find("message-banner-text");
        ASSERT_TRUE(action && text);
        settle(400); // the entry animation
        const QPointF at = action->mapToScene(QPointF(action->width() / 2, action->height() / 2));
        if (c.clickAfterMs == 400) {
            savePicture(QStringLiteral("profile"), QStringLiteral("developer-banner"));
            // A press on the text is the banner's, not the page's beneath it.
            const QPoint onText = text->mapToScene(QPointF(4, text->height() / 2)).toPoint();
            QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, onText);
            QQuickItem *grabber = window->mouseGrabberItem();
            EXPECT_TRUE(grabber && grabber->objectName() == "message-banner-body");
            QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, onText);
            EXPECT_EQ(appRouter().path(), "/profile");
        }
        advance(Millis(c.clickAfterMs));
        // The animations run on real time: let the exit play out to its end while the virtual
        // clock holds the banner there, as a real pointer meets it.
        settle(400);
        if (c.goes) {
            const QRectF now = action->mapRectToScene(QRectF(0, 0, action->width(), action->height()));
            EXPECT_TRUE(now.contains(at)) << c.clickAfterMs << ": the action slid away from under the pointer";
        }
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        settle(50);
        EXPECT_EQ(appRouter().path() == "/dashboard", c.goes) << c.clickAfterMs;
    }
}

} // namespace
