/*
 * Runs the shell's entry coroutine and its view loader against a real engine and window, checking
 * that the loaded root follows the window's size and that an unknown view yields null.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "shell/app_entry.h"
#include "shell/startup_trace.h"

using namespace tv;

TEST(AppEntry, MainShowsTheRootViewFillingTheWindow)
{
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(640, 400);
    QCoro::waitFor(appMain(AppHost{&engine, &window}));

    ASSERT_EQ(window.contentItem()->childItems().size(), 1);
    QQuickItem *root = window.contentItem()->childItems().first();
    EXPECT_EQ(root->objectName(), "placeholder-root");
    EXPECT_EQ(root->width(), 640);
    window.resize(800, 500);
    EXPECT_EQ(root->height(), 500);
    EXPECT_TRUE(StartupTrace::elapsedOf("main()").has_value());
    // The root goes first, while the window and engine it was shown with still exist.
    delete root;
}

TEST(AppEntry, UnknownViewIsReportedNotCrashed)
{
    QQmlEngine engine;
    QQuickWindow window;
    EXPECT_EQ(runApp(AppHost{&engine, &window}, "NoSuchView.qml"), nullptr);
}
