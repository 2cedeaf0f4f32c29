// The App's start-up as the host runs it, kept on this machine: preferences in a temporary
// folder, discovery's sources and the backend on 127.0.0.1.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "connection/channel/qev_channel.h"
#include "core/log.h"
#include "session/api_service.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"
#include "root/app_entry.h"
#include "core/distribution.h"
#include "core/startup_trace.h"
#include "testkit/discovery_sources.h"
#include "testkit/test_async.h"

using namespace tv;
using namespace tv::test;

TEST(AppMain, StartsTheSessionAndShowsTheRootViewInAnyCase)
{
    struct Case {
        const char *name;
        std::optional<const char *> hostAnswer; // none: no handler for the call
        bool unreadablePreferences;
        bool direct;
    };
    // The host's answer counts only when it is exactly "direct": the second row sends "Direct" and
    // must not be taken for a direct distribution, and neither must a call without a handler.
    const Case cases[] = {
        {"direct", "direct", false, true},
        {"letter case differs", "Direct", false, false},
        {"no handler", std::nullopt, false, false},
        {"preferences cannot be opened", "appstore", true, false},
    };
    trustSharedTestCa();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // A path below a regular file can never be opened.
        QFile blocker(dir.filePath("file"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        resetSharedPreferences(c.unreadablePreferences ? dir.filePath("file/prefs.ini") : dir.filePath("prefs.ini"));
        Messenger::instance().reset();
        QevChannel::resetInstance();
        ApiService::resetInstance();
        ApiClient::resetInstance();
        // Process-wide like the singletons, so the true of the first row would otherwise carry
        // over into the rows that expect false.
        setDirectDistribution(false);
        DiscoverySources sources;
        ApiClient::instance().networkManager().setSettings(DiscoverySources::settings());
        if (c.hostAnswer) {
            const QString answer = *c.hostAnswer;
            Messenger::instance().setCallHandler(QevChannel::coreChannelName,
                                                 [answer](const MethodCall &call, MethodResult result) {
                                                     if (call.method == QLatin1String("getDistributionChannel"))
                                                         result.success(answer.toStdString());
                                                     else
                                                         result.notImplemented();
                                                 });
        }
        LogCapture log;

        QQmlEngine engine;
        QQuickWindow window;
        awaitTask(appMain(AppHost{&engine, &window}));

        EXPECT_EQ(isDirectDistribution(), c.direct);
        ASSERT_TRUE(StartupTrace::elapsedOf("storage ready").has_value());
        EXPECT_LE(*StartupTrace::elapsedOf("main()"), *StartupTrace::elapsedOf("storage ready"));
        EXPECT_TRUE(StartupTrace::elapsedOf("start-up sequence begin").has_value()) << "started, not awaited";
        ASSERT_EQ(window.contentItem()->childItems().size(), 1);
        ASSERT_TRUE(ApiService::instance().store());
        // A store exists in either case; an empty path marks the one that has no file behind it.
        EXPECT_EQ(ApiService::instance().store()->path().isEmpty(), c.unreadablePreferences);

        // The entry point returns while the sequence is still running. Waiting here, for up to 20
        // s, keeps it from working on singletons the next row has reset.
        EXPECT_TRUE(waitUntil([] { return !ApiService::instance().isStartupRunning(); }, 20000));
        // Deleted while the engine and the window are both still alive, as they go at the end of
        // the row.
        delete window.contentItem()->childItems().first();
    }
    Messenger::instance().reset();
    QevChannel::resetInstance();
    ApiService::resetInstance();
    ApiClient::resetInstance();
    resetSharedPreferences();
}
