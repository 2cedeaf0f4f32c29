#pragma once
// The root view over a real session service against the fake backend, in an offscreen window,
// with the QML warnings it prints collected.
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QThread>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "backend/shared_http_client.h"
#include "connection/channel/qev_channel.h"
#include "core/clock.h"
#include "l10n/localization_scope.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "session/local_store.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "session/session_secrets.h"
#include "shell/kit/app_theme.h"
#include "shell/kit/qev_messenger.h"
#include "root/app_root.h"
#include "shell/nav/app_router.h"
#include "testkit/discovery_sources.h"
#include "testkit/fake_backend.h"
#include "testkit/process_state.h"
#include "testkit/test_async.h"
#include "testkit/test_https_server.h"
#include "testkit/warning_catcher.h"

namespace tv::test {

inline QString screensDir()
{
    const QString dir = QStringLiteral(TARNVALE_SCREENS_DIR);
    QDir().mkpath(dir);
    return dir;
}

class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool software = [] {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            return true;
        }();
        Q_UNUSED(software);
        warnings.emplace();
        warnings->take(); // what an earlier catcher left
        trustSharedTestCa();
        resetProcessState();
        ApiClient::instance().timings().retryStep = Millis(1);
        // Discovery stays on this machine.
        ApiClient::instance().networkManager().setSettings(DiscoverySources::settings());
        prefs = std::shared_ptr<PreferencesStore>(awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))));
        secrets = std::make_shared<MemorySessionSecrets>();
    }
    void TearDown() override
    {
        if (ApiClient::instance().isStartupPending()) {
            // Requests still held for the start-up window go now, and end while the fixture exists.
            ApiClient::instance().endStartup();
            settle(300);
        }
        // A slow machine may still be sending some: a request cut off by the client's reset
        // below never ends (its frames are never freed, and Qt's network thread may still use
        // what the reset freed). A request the test left hanging is cut off after the wait.
        waitUntil([] { return liveHttpRequests() == 0; }, 2000);
        // A load can outlast its request (the devices load pauses before it reads the device in
        // use): its frames would never be freed once the loop stops turning.
        if (root && root->apiProvider())
            waitUntil([this] { return !root->apiProvider()->isLoading(); }, 2000);
        root.reset();
        window.reset();
        service.reset();
        resetProcessState();
        // Resumes the closed dialogs and screens queued run now, while the fixture still exists.
        runQueuedWork();
        if (virtualTime)
            endVirtualTime();
        const QStringList caught = warnings->take();
        warnings.reset();
        EXPECT_TRUE(caught.isEmpty()) << qPrintable(caught.join('\n'));
    }

    void useVirtualTime()
    {
        useVirtualTimeWithRealConnections(clock);
        virtualTime = true;
    }
    // A session restored from the cache: stored token and user (the member's, or the account of
    // another fixture token).
    void storeSignedInMember(const char *token = FakeBackend::kMemberToken)
    {
        awaitTask(secrets->writeToken(token));
        const Json *member = backend.accountForToken(token);
        ASSERT_TRUE(member);
        Json user = Json::object();
        for (const char *k : {"id", "email", "username", "uuid"})
            if (member->contains(k))
                user[k] = (*member)[k];
        prefs->setString(prefkeys::currentUser, QString::fromStdString(user.dump()));
        noticesAlreadySeen(FakeBackend::kMemberToken);
    }
    // The account's notices count as shown already, so no notice pop-up covers the page under test.
    void noticesAlreadySeen(const char *token)
    {
        const Json *account = backend.accountForToken(token);
        ASSERT_TRUE(account);
        Json seen = Json::array();
        for (const Json &notice : (*account)["notices"])
            seen.push_back(notice["id"]);
        // Under either identifier the session may know the user by, and under none (a check that
        // runs before the user is read).
        prefs->setString(prefkeys::noticePopupSeenIdsFor(QString()), QString::fromStdString(seen.dump()));
        for (const char *k : {"uuid", "id"}) {
            const Json &id = (*account)["user"].value(k, Json());
            if (!id.is_null())
                prefs->setString(
                    prefkeys::noticePopupSeenIdsFor(QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump())),
                    QString::fromStdString(seen.dump()));
        }
    }
    void startService()
    {
        service = std::make_unique<ApiService>(ApiClient::instance());
        service->setSecrets(secrets);
        awaitTask(service->initStorage(prefs));
        ApiClient::instance().networkManager().setBaseUrlForTesting(backend.baseUrl());
    }
    // The app ends; the next start (startService, showRoot) finds what this run stored.
    void endTheRun()
    {
        root.reset();
        window.reset();
        service.reset();
        resetProcessState();
        ApiClient::instance().timings().retryStep = Millis(1);
        ApiClient::instance().networkManager().setSettings(DiscoverySources::settings());
        if (virtualTime)
            useVirtualTimeWithRealConnections(clock);
        prefs = std::shared_ptr<PreferencesStore>(awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))));
    }
    // The root view in a window of this size (the service must be started).
    void showRoot(int w, int h)
    {
        AppRoot::Options options;
        auto p = prefs;
        options.makeLocalStore = [p] { return new LocalStore(LocalStore::Environment{p, {}, {}, {}}); };
        root = std::make_unique<AppRoot>(*service, channel, options);
        window = std::make_unique<QQuickWindow>();
        window->resize(w, h);
        ASSERT_TRUE(root->show(&engine, window.get()));
        window->show();
        settle(50);
    }
    // Lets real-time animations and queued work run.
    void settle(int ms)
    {
        settleUntil([] { return false; }, ms);
    }
    // As settle(), until `condition` holds; false when it still does not after `timeoutMs`.
    bool settleUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() >= timeoutMs)
                return false;
            if (window)
                window->requestUpdate();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QThread::msleep(2);
        }
        return true;
    }
    // Searches the view tree (visual children, then object children) by objectName.
    QQuickItem *find(const char *name) const { return window ? findIn(window->contentItem(), name) : nullptr; }
    template <typename T = QQuickItem>
    static T *findIn(QQuickItem *item, const char *name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == QLatin1String(name))
            if (auto *t = qobject_cast<T *>(item))
                return t;
        for (QQuickItem *child : item->childItems())
            if (T *found = findIn<T>(child, name))
                return found;
        return nullptr;
    }
    // As find(), then among the objects the items own that are not items themselves (a pop-up,
    // and what it holds).
    QObject *findObject(const char *name) const
    {
        if (QQuickItem *item = find(name))
            return item;
        return window ? objectUnder(window->contentItem(), name) : nullptr;
    }
    static QObject *objectUnder(QQuickItem *item, const char *name)
    {
        for (QObject *child : item->children()) {
            if (qobject_cast<QQuickItem *>(child))
                continue;
            if (child->objectName() == QLatin1String(name))
                return child;
            if (QObject *found = child->findChild<QObject *>(name))
                return found;
        }
        for (QQuickItem *child : item->childItems())
            if (QObject *found = objectUnder(child, name))
                return found;
        return nullptr;
    }
    // The newest banner text of the window (a waiting one replaces the visible one).
    QString newestBanner() const
    {
        BannerHost *host = BannerHost::forWindow(window.get());
        if (host->pending())
            return host->pending()->message;
        return host->current() ? host->current()->message : QString();
    }
    bool visible(const char *name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    void savePicture(const QString &screen, const QString &state)
    {
        AppTheme::instance().finishTransition();
        settle(30);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString mode = AppTheme::instance().isDark() ? "dark" : "light";
        const QString file = QStringLiteral("%1/%2-%3-%4-%5x%6.png")
                                 .arg(screensDir(), screen, state, mode)
                                 .arg(window->width())
                                 .arg(window->height());
        EXPECT_TRUE(image.save(file)) << qPrintable(file);
    }

    std::optional<WarningCatcher> warnings;
    VirtualClock clock;
    bool virtualTime = false;
    DiscoverySources sources;
    FakeBackend backend;
    QTemporaryDir dir;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<MemorySessionSecrets> secrets;
    std::unique_ptr<ApiService> service;
    QevChannel channel;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<AppRoot> root;
};

} // namespace tv::test
