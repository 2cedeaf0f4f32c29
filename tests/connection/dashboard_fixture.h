#pragma once
// The dashboard in the root view against the fake backend and a stand-in host, with the
// holders' state words pushed by the test and time advanced by hand.
#include "testkit/root_view_fixture.h"

#include "backend/api_client.h"
#include "testkit/fake_host.h"
#include "connection/attempt/connect_attempt.h"
#include "connection/attempt/connect_wait_dialog.h"
#include "connection/screens/dashboard_screen.h"
#include "connection/channel/qev_provider.h"
#include "l10n/app_localizations.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "core/startup_trace.h"
#include "session/membership_holder.h"

namespace tv::test {

class DashboardTest : public RootViewTest {
protected:
    static inline const QString kCore = QevChannel::coreChannelName;
    static inline const QString kStatus = QevChannel::statusChannelName;

    void SetUp() override
    {
        RootViewTest::SetUp();
        StartupTrace::begin();
        ConnectAttempt::setNetworkCheck([this]() -> QCoro::Task<bool> { co_return online; });
        ConnectAttempt::setForegroundCheck([this] { return foreground; });
        host.serveEvents(kStatus);
        host.answer(kCore, "getQevStatus", "STOPPED");
        host.answer(kCore, "checkQevPermission", true);
        host.answer(kCore, "startQev", true);
        host.answer(kCore, "stopQev", true);
        host.answer(kCore, "getLogFilePath", dir.filePath("debug.log").toStdString());
        host.answer(kCore, "getRuleSetDir", dir.filePath("rules").toStdString());
        host.answer(kCore, "getDistributionChannel", "direct");
    }
    void TearDown() override
    {
        state = nullptr;
        RootViewTest::TearDown();
    }
    DashboardScreenState *openDashboard(int w = 1440, int h = 900, bool signedIn = true)
    {
        if (signedIn)
            storeSignedInMember();
        startService();
        showRoot(w, h);
        appRouter().go("/dashboard");
        settle(400);
        state = findIn<DashboardScreenState>(window->contentItem(), "dashboard-state");
        return state;
    }
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }
    QString banner() const { return newestBanner(); }
    void push(const char *word)
    {
        // Words pushed before the holder listens would be lost.
        ASSERT_TRUE(waitUntil([&] { return host.isListening(kStatus); }));
        host.pushEvent(kStatus, Json{{"type", "status"}, {"data", word}});
        ASSERT_TRUE(waitUntil([&] { return root->qevProvider()->status() == word; })) << word;
        settle(20);
    }
    void advance(Millis by)
    {
        for (Millis done{0}; done < by; done += Millis(100)) {
            clock.advance(Millis(100));
            settle(2);
        }
    }
    QString buttonVisualState() const
    {
        QQuickItem *button = find("connect-button");
        return button ? button->property("visualState").toString() : QString();
    }
    Json *member() { return backend.account(FakeBackend::kMemberEmail); }
    void refreshAccount()
    {
        awaitTask(root->apiProvider()->membershipHolder().refreshMembership());
        settle(30);
    }
    // Past the start-up window, whose reads the start-up batch answered: refreshes ask the
    // backend. The endpoint is settled first, before time jumps past its discovery's bounds.
    void pastTheStartupWindow()
    {
        refreshAccount();
        clock.advance(ApiClientTimings{}.startupWindow + Millis(1000));
        settle(50);
        refreshAccount();
    }

    FakeHost host;
    bool online = true;
    bool foreground = true;
    DashboardScreenState *state = nullptr;
};

} // namespace tv::test
