/*
 * Runs the program's entry on a bare engine and window: once through the whole start-up, and once
 * with a view name that cannot load, where a null result is the report.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "session/api_service.h"
#include "root/app_entry.h"
#include "core/startup_trace.h"
#include "testkit/discovery_sources.h"
#include "testkit/test_async.h"
#include "testkit/test_https_server.h"

using namespace tv;

TEST(AppEntry, MainShowsTheRootViewFillingTheWindow)
{
    // The start-up runs for real: keep discovery on this machine.
    test::trustSharedTestCa();
    test::DiscoverySources sources;
    ApiClient::instance().networkManager().setSettings(test::DiscoverySources::settings());
    QQmlEngine engine;
    QQuickWindow window;
    window.resize(640, 400);
    test::awaitTask(appMain(AppHost{&engine, &window}));

    ASSERT_EQ(window.contentItem()->childItems().size(), 1);
    QQuickItem *root = window.contentItem()->childItems().first();
    EXPECT_EQ(root->objectName(), "app-root");
    EXPECT_EQ(root->width(), 640);
    // A second size shows that the root follows the window and did not just take its first size.
    window.resize(800, 500);
    EXPECT_EQ(root->height(), 500);
    EXPECT_TRUE(StartupTrace::elapsedOf("main()").has_value());
    // The start-up may still run after appMain returns; it must end before the sources, engine and
    // window go out of scope.
    EXPECT_TRUE(test::waitUntil([] { return !ApiService::instance().isStartupRunning(); }, 20000));
    delete root;
}

TEST(AppEntry, UnknownViewIsReportedNotCrashed)
{
    QQmlEngine engine;
    QQuickWindow window;
    EXPECT_EQ(runApp(AppHost{&engine, &window}, "NoSuchView.qml"), nullptr);
}
