// The dashboard at the keyboard, with real key events on the window: Tab brings the focus ring
// to the connect control, Enter starts the tunnel and Space stops it, the tab frame's own tabs
// are reached and chosen the same way; pictures of the ring in both themes.
#include "connection/dashboard_fixture.h"

#include <QTest>

#include "testkit/keyboard.h"

using namespace tv;
using namespace tv::test;

namespace {

TEST_F(DashboardTest, TheKeyboardConnectsAndDisconnects)
{
    useVirtualTime();
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    ASSERT_TRUE(state->buttonEnabled());
    ASSERT_TRUE(activate(window.get()));

    QQuickItem *control = find("connect-button");
    ASSERT_TRUE(control);
    ASSERT_TRUE(tabTo(window.get(), control));
    EXPECT_TRUE(focusShows(window.get()));

    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return host.calls(kCore, "startQev").size() == 1; }));
    push("STARTING");
    push("STARTED");
    ASSERT_TRUE(waitUntil([&] { return state->buttonEnabled(); }));
    // The focus stayed on the control through the state changes.
    EXPECT_TRUE(focusIsIn(window.get(), control));
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return host.calls(kCore, "stopQev").size() == 1; }));
    EXPECT_EQ(host.calls(kCore, "startQev").size(), 1);
}

TEST_F(DashboardTest, TheTabFramesTabsTakeTheKeyboard)
{
    for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        if (!window) {
            ASSERT_TRUE(openDashboard(size.width(), size.height()));
        } else {
            window->resize(size);
            appRouter().go("/dashboard");
            settle(300);
        }
        ASSERT_TRUE(activate(window.get()));
        const bool wide = size.width() >= 820;
        QQuickItem *shopTab = find(wide ? "shell-rail-tab-1" : "shell-bar-tab-1");
        ASSERT_TRUE(shopTab);
        ASSERT_TRUE(tabTo(window.get(), shopTab));
        EXPECT_TRUE(focusShows(window.get()));
        QTest::keyClick(window.get(), Qt::Key_Enter);
        EXPECT_TRUE(waitUntil([] { return appRouter().path() == "/shop"; })) << qPrintable(appRouter().path());
    }
}

// The routing modes are one list of choices: the arrows step through it, Tab leaves it.
TEST_F(DashboardTest, TheArrowKeysStepThroughTheRoutingModes)
{
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    ASSERT_TRUE(activate(window.get()));
    state->openRouteModeDialog();
    QQuickItem *smart = nullptr, *global = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (smart = find("route-mode-smart")) && (global = find("route-mode-global")); }));
    settle(400);
    ASSERT_TRUE(tabTo(window.get(), smart));
    QTest::keyClick(window.get(), Qt::Key_Down);
    EXPECT_TRUE(focusIsIn(window.get(), global));
    EXPECT_TRUE(focusShows(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Down); // the list's end: it stays
    EXPECT_TRUE(focusIsIn(window.get(), global));
    QTest::keyClick(window.get(), Qt::Key_Up);
    EXPECT_TRUE(focusIsIn(window.get(), smart));
    // Moving is not choosing.
    EXPECT_FALSE(state->globalRoute());
    QTest::keyClick(window.get(), Qt::Key_Escape);
}

TEST_F(DashboardTest, PicturesOfTheFocusRing)
{
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    ASSERT_TRUE(activate(window.get()));
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark : LocalStore::ThemeMode::Light);
        for (const char *name : {"connect-button", "dashboard-refresh", "shell-rail-tab-2"}) {
            ASSERT_TRUE(tabTo(window.get(), find(name))) << name;
            ASSERT_TRUE(focusShows(window.get())) << name;
            settle(300);
            savePicture("dashboard", QStringLiteral("focus-%1").arg(QString::fromLatin1(name)));
        }
    }
    AppTheme::instance().setThemeMode("system");
}

} // namespace
