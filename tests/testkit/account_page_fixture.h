#pragma once
// The profile, devices and deletion pages in the root view against the fake backend: a session of a chosen fixture
// account (or none), the page opened by its route, banners, the clipboard and pictures.
#include <QClipboard>
#include <QGuiApplication>

#include "testkit/keyboard.h"
#include "testkit/root_view_fixture.h"

#include "l10n/app_localizations.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"

namespace tv::test {

class AccountPageTest : public RootViewTest {
protected:
    enum class Who { nobody, guest, pilot, member };

    // New preferences and secrets, the fake backend back at its fixtures: the next open starts
    // from nothing.
    void freshSession()
    {
        root.reset();
        window.reset();
        service.reset();
        // As a restart of the App: the router and the tap marks only, the client keeps the
        // fixture's timings and discovery settings.
        AppRouter::resetForTests();
        backend.resetState();
        backend.clearKnobs();
        TapThrottle::resetForTests();
        prefs = std::shared_ptr<PreferencesStore>(
            awaitTask(PreferencesStore::open(dir.filePath(QStringLiteral("prefs-%1.ini").arg(++sessions)))));
        secrets = std::make_shared<MemorySessionSecrets>();
        settle(20);
    }
    // A stored session of the fixture account; nobody: no session and no guest account either.
    void signInAs(Who who)
    {
        if (who == Who::nobody) {
            backend.failRoute("POST", "/auth/register", 503);
            return;
        }
        const char *token = who == Who::guest ? FakeBackend::kGuestToken
            : who == Who::pilot               ? FakeBackend::kUsernameToken
                                              : FakeBackend::kMemberToken;
        awaitTask(secrets->writeToken(token));
        const Json *account = backend.accountForToken(token);
        ASSERT_TRUE(account);
        prefs->setString(prefkeys::currentUser, QString::fromStdString((*account)["user"].dump()));
        noticesAlreadySeen(token);
    }
    // The root view on `path` once the page transition is over, the session checked.
    void open(const QString &path, int w = 1440, int h = 900)
    {
        startService();
        showRoot(w, h);
        awaitTask(root->apiProvider()->checkAuth());
        appRouter().go(path);
        settle(450);
        // The landing may still finish its checks and leave for the dashboard; the page wins.
        if (appRouter().location().uri() != path) {
            appRouter().go(path);
            settle(450);
        }
    }
    ApiProvider *provider() const { return root->apiProvider(); }
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }
    // The newest banner text (a waiting one replaces the visible one).
    QString banner() const { return newestBanner(); }
    void clearBanner()
    {
        BannerHost *host = BannerHost::forWindow(window.get());
        host->hide(host->bannerId());
        settle(300);
    }
    static QString clipboard() { return QGuiApplication::clipboard()->text(); }
    // Runs virtual time forward in frames, letting the views and network work in between.
    void advance(Millis by)
    {
        for (Millis done{0}; done < by; done += Millis(20)) {
            clock.advance(Millis(20));
            settle(2);
        }
    }
    QString textOf(const char *name) const
    {
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    // Each picture in both themes and both sizes; `shoot` opens the page and saves the states.
    void inEveryLook(const std::function<void()> &shoot)
    {
        for (const char *mode : {"light", "dark"}) {
            AppTheme::instance().setThemeMode(mode);
            for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
                width = size.width();
                height = size.height();
                dark = QString(mode) == "dark";
                shoot();
                root.reset();
                window.reset();
                service.reset();
                // The next look opens the page anew; the rest of the session stays.
                AppRouter::resetForTests();
                settle(20);
            }
        }
        AppTheme::instance().setThemeMode("system");
    }
    void useLook()
    {
        root->localStore()->setThemeMode(dark ? LocalStore::ThemeMode::Dark : LocalStore::ThemeMode::Light);
        settle(400);
    }
    int sessions = 0;
    int width = 1440;
    int height = 900;
    bool dark = false;
};

} // namespace tv::test
