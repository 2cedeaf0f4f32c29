// Windows inside one connect attempt, through the dashboard's own controls on the virtual clock:
// a zone picked while the start is prepared or in flight, an older attempt's watchdog that
// resumes after a newer tap, the dashboard left during the attempt, the ends of the attempt
// (a provider that gives up, a tunnel that ends soon after it came up, a failure the tunnel
// outlives), two quick taps while the membership is refreshed, and the haptics of the road.
#include "connection/dashboard_attempt_fixture.h"

namespace tv::test {
namespace {

// The tunnel that comes up carries the zone the screen shows, whenever the pick came.
TEST_F(DashboardAttemptTest, AZonePickedDuringTheAttemptIsTheOneThatComesUp)
{
    holdStarts();
    ASSERT_NO_FATAL_FAILURE(open());

    // Picked while the start request is in flight: the start carries the old zone, so once it is
    // up it is restarted with the pick.
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    EXPECT_EQ(zoneOfStart(0), "auto");
    pickZone("JP");
    EXPECT_EQ(root->localStore()->selectedZone(), QStringLiteral("JP"));
    EXPECT_EQ(stops(), 0);
    answerStart("STARTED");
    advance(Millis(1000));
    ASSERT_TRUE(waitUntil([&] { return starts() == 2; }));
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(zoneOfStart(1), "JP");
    answerStart("STARTED");
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_FALSE(state->connectFlow()->awaitingStart());
    EXPECT_EQ(starts(), 2) << "one restart, no retry";

    // Picked while the connect still prepares (the node ordering takes 2 s): prepared again for
    // the pick before anything is started, and nothing restarts.
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return stops() == 2; }));
    push("STOPPED");
    auto ordering = std::make_shared<SlowOrdering>();
    ConfigHelper::instance().setNodeOrdering(ordering);
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return ordering->zones.size() == 1; }));
    pickZone("US");
    advance(SlowOrdering::kTime * 3);
    ASSERT_TRUE(waitUntil([&] { return starts() == 3; }));
    EXPECT_EQ(zoneOfStart(2), "US");
    EXPECT_EQ(ordering->zones, (QStringList{"JP", "US", "US"})) << "the connect's two preparations and the pick's own";
    answerStart("STARTED");
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(starts(), 3);
    EXPECT_EQ(stops(), 2);
}

// A start that fell back to "STOPPED": its watchdog refreshes the membership before its retry;
// the user taps Connect meanwhile and that tunnel comes up. The old watchdog then resumes and
// must not act (its retry would take the running tunnel for stopped and stop it).
TEST_F(DashboardAttemptTest, AnOlderAttemptsWatchdogNeverUndoesANewerTap)
{
    holdStarts();
    ASSERT_NO_FATAL_FAILURE(open());
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    answerStart("STOPPED");
    backend.holdRoute("GET", "/member");
    advance(ConnectFlow::kWatchdogDelay);
    // Held (a refresh of the holder's own that the flow's joined counts too).
    ASSERT_TRUE(waitUntil([&] { return backend.server().heldCount() > 0; }, 15000));

    ASSERT_TRUE(state->buttonEnabled());
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starts() == 2; }));
    answerStart("STARTED");
    releaseMemberReadsAndLetTheWatchdogsRun();
    EXPECT_EQ(root->qevProvider()->status(), QStringLiteral("STARTED"));
    EXPECT_EQ(stops(), 0);
    EXPECT_EQ(starts(), 2);
    EXPECT_FALSE(state->connectFlow()->awaitingStart()) << "the newer attempt was settled by its own watchdog";
    EXPECT_EQ(banner(), QString());
}

// A slow start (up 3.5 s after the tap) with a zone picked meanwhile: the pick's restart stops the
// tunnel once it is up and starts it again, and that start is still under way at the tap's 5 s
// mark. The attempt takes the restart's start for its own: no retry, no second stop, and the
// picked zone stays up.
TEST_F(DashboardAttemptTest, APickDuringASlowStartIsNotUndoneByTheAttemptsWatchdog)
{
    holdStarts();
    ASSERT_NO_FATAL_FAILURE(open());
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    answerStart("STARTING");
    EXPECT_FALSE(state->connectRequested());
    pickZone("JP");
    advance(Millis(3500));
    push("STARTED");
    advance(Millis(600)); // the pick's polls see it up, stop it and start again
    ASSERT_TRUE(waitUntil([&] { return starts() == 2; }));
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(zoneOfStart(1), "JP");
    // The backend's answers wait, so a watchdog that took the restart's gap for a failed start
    // would only act once the restart's start is up.
    backend.holdRoute("GET", "/member");
    advance(Millis(1000)); // past the tap's 5 s
    settle(200);
    answerStart("STARTED");
    releaseMemberReadsAndLetTheWatchdogsRun();
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(root->qevProvider()->status(), QStringLiteral("STARTED"));
    EXPECT_EQ(root->localStore()->selectedZone(), QStringLiteral("JP"));
    EXPECT_FALSE(state->connectFlow()->awaitingStart()) << "the restart's start settled the attempt";
    EXPECT_EQ(banner(), QString());
}

// The provider keeps trying past the first watchdog (which lets a start still under way be) and
// then gives up: the attempt ends with the start failure and the service's reason, and the wait
// dialog closes.
TEST_F(DashboardAttemptTest, AProviderThatGivesUpAfterTheWatchdogEndsTheAttemptWithTheStartFailure)
{
    host.answer(kCore, "getLastDisconnectError", "GetTunnelOptions: tun: no address");
    ASSERT_NO_FATAL_FAILURE(open());
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    push("STARTING");
    advance(ConnectFlow::kWatchdogDelay + Millis(1000));
    EXPECT_TRUE(ConnectWaitDialog::isOpen());
    EXPECT_TRUE(state->connectFlow()->awaitingStart());
    advance(Millis(15000));
    push("STOPPED");
    settle(100);
    EXPECT_FALSE(state->connectFlow()->awaitingStart());
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    EXPECT_EQ(banner(), texts().failedToStartService() + QStringLiteral("\nGetTunnelOptions: tun: no address"));
    EXPECT_EQ(starts(), 1) << "no retry after the watchdog";
}

// A tunnel that was up and goes down without a tap says so, with the service's reason; one that
// the user stopped says nothing.
TEST_F(DashboardAttemptTest, ATunnelThatEndsWithoutATapSaysWhy)
{
    host.answer(kCore, "getLastDisconnectError", "The VPN provider ended unexpectedly");
    ASSERT_NO_FATAL_FAILURE(open());
    push("STARTED");
    ASSERT_TRUE(waitUntil([&] { return state->buttonEnabled(); }));
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return stops() == 1; }));
    push("STOPPING");
    push("STOPPED");
    settle(100);
    EXPECT_EQ(banner(), QString()) << "the user's own stop";

    push("STARTED");
    push("STOPPED");
    settle(100);
    EXPECT_EQ(banner(), texts().connectionEndedUnexpectedly() + QStringLiteral("\nThe VPN provider ended unexpectedly"));
    EXPECT_EQ(state->statusLine(), texts().disconnected());
}

// The attempt is the connection's: the user opens Profile right after the tap, the start falls
// back to "STOPPED", and the retry is sent all the same, once. Back on the dashboard the attempt
// shows where it stands: connecting; and once it was judged failed while the user was away
// again, its start failure and the wait dialog that came due meanwhile.
TEST_F(DashboardAttemptTest, LeavingTheDashboardKeepsTheAttemptAndItsRetryAndShowsItOnReturn)
{
    holdStarts();
    ASSERT_NO_FATAL_FAILURE(open());
    state->connectPressed();
    QPointer<DashboardScreenState> tapped = state;
    ASSERT_NO_FATAL_FAILURE(go("/profile"));
    ASSERT_FALSE(state);
    ASSERT_FALSE(tapped) << "the dashboard is gone";
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    answerStart("STOPPED");
    advance(ConnectFlow::kWatchdogDelay);
    ASSERT_TRUE(waitUntil([&] { return starts() == 2; }));
    answerStart("STARTING");
    advance(Millis(1000));

    ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->connectFlow()->awaitingStart());
    EXPECT_TRUE(state->buttonBusy());
    EXPECT_EQ(state->statusLine(), texts().connecting());
    EXPECT_TRUE(state->waitDialogTimerArmed());

    // Away again past the retry's check, which finds it still starting.
    ASSERT_NO_FATAL_FAILURE(go("/profile"));
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    EXPECT_EQ(banner(), QString());
    recordBanners();
    ASSERT_NO_FATAL_FAILURE(go("/dashboard"));
    ASSERT_TRUE(state);
    EXPECT_EQ(banners, QStringList{texts().failedToStartService()});
    EXPECT_TRUE(ConnectWaitDialog::isOpen()) << "due while the user was away";
    EXPECT_FALSE(state->connectFlow()->awaitingStart());
    push("STOPPED");
    settle(300);
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    EXPECT_TRUE(state->buttonEnabled());
    EXPECT_EQ(starts(), 2) << "one retry";
}

// A slow retry, still coming up at its 5 s check, is told as a failed start; once that tunnel is
// up the failure gives way: no failure stands over a tunnel that works.
TEST_F(DashboardAttemptTest, AStartFailureGivesWayOnceTheTunnelIsUp)
{
    holdStarts();
    ASSERT_NO_FATAL_FAILURE(open());
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    answerStart("STOPPED");
    advance(ConnectFlow::kWatchdogDelay);
    ASSERT_TRUE(waitUntil([&] { return starts() == 2; }));
    answerStart("STARTING");
    advance(ConnectFlow::kWatchdogDelay);
    ASSERT_EQ(banner(), texts().failedToStartService());
    ASSERT_TRUE(bannerShown());
    push("STARTED");
    advance(Millis(300)); // the banner's way out, well inside its own time
    EXPECT_FALSE(bannerShown());
    EXPECT_EQ(banner(), QString());
    EXPECT_EQ(state->statusLine(), texts().connected());
    EXPECT_EQ(starts(), 2);
}

// A tunnel that comes up within the first watchdog's 5 s and whose provider dies before it: the
// end is told with its reason and stays told. That start did come up: no retry reconnects it
// without a tap, and no start failure follows.
TEST_F(DashboardAttemptTest, ATunnelThatCameUpAndEndedWithinTheWatchdogIsNotRetried)
{
    host.answer(kCore, "getLastDisconnectError", "The VPN provider ended unexpectedly");
    ASSERT_NO_FATAL_FAILURE(open());
    recordBanners();
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    push("STARTING");
    push("STARTED");
    advance(Millis(4000));
    push("STOPPED");
    advance(Millis(1500)); // past the watchdog, inside the end banner's own time
    const QString ended = texts().connectionEndedUnexpectedly() + QStringLiteral("\nThe VPN provider ended unexpectedly");
    EXPECT_EQ(banner(), ended);
    EXPECT_TRUE(bannerShown());
    advance(ConnectFlow::kWatchdogDelay * 2);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(banners, QStringList{ended});
    EXPECT_FALSE(state->connectFlow()->awaitingStart());
    EXPECT_EQ(state->statusLine(), texts().disconnected());
}

// The cached expiry has passed, so the tap refreshes the membership over the network first:
// the control is off from the tap on, and a second tap meanwhile runs nothing.
TEST_F(DashboardAttemptTest, TwoQuickTapsWhileTheMembershipIsRefreshedConnectOnce)
{
    (*member())["user"]["is_membership"] = true;
    (*member())["membership"]["expired_at"] = "2020-01-01T00:00:00Z";
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(root->apiProvider()->membershipHolder().isMember());
    // Renewed on the server meanwhile; the refresh waits until the test lets it answer.
    (*member())["membership"]["expired_at"] = "2099-01-01T00:00:00Z";
    backend.holdRoute("GET", "/member");
    state->connectPressed();
    // Held (a refresh of the holder's own that the flow's joined counts too).
    ASSERT_TRUE(waitUntil([&] { return backend.server().heldCount() > 0; }, 15000));
    EXPECT_FALSE(state->buttonEnabled());
    EXPECT_TRUE(state->connectRequested());
    awaitTask(state->onConnectPressed()); // a tap that reaches the flow all the same
    backend.clearRoute("GET", "/member");
    backend.server().releaseAll();
    ASSERT_TRUE(waitUntil([&] { return starts() == 1; }));
    settle(200);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(haptics(), std::vector<HapticKind>{HapticKind::mediumImpact}) << "one connect sequence";
    EXPECT_EQ(banner(), QString());
}

// The warning and error haptics that the connect road gives besides its banners' own.
TEST_F(DashboardAttemptTest, TheConnectRoadsHaptics)
{
    using H = HapticKind;
    ASSERT_NO_FATAL_FAILURE(open());
    const struct {
        const char *name;
        std::function<void()> act;
        std::vector<HapticKind> kinds;
    } cases[] = {
        // The tap's error haptic, then the error banner's.
        {"offline",
         [this] {
             online = false;
             awaitTask(state->onConnectPressed());
             online = true;
         },
         {H::heavyImpact, H::heavyImpact}},
        {"connect",
         [this] {
             awaitTask(state->onConnectPressed());
             push("STARTING");
             push("STARTED");
         },
         {H::mediumImpact}},
        {"disconnect",
         [this] {
             awaitTask(state->onConnectPressed());
             push("STOPPED");
         },
         {H::mediumImpact}},
        // Connected past the expiry: the disconnect's error haptic, then its warning banner's.
        {"expiry disconnect",
         [this] {
             const int stopsBefore = stops();
             push("STARTED");
             (*member())["user"]["is_membership"] = true;
             (*member())["membership"]["expired_at"] = "2020-01-01T00:00:00Z";
             refreshAccount();
             state->checkMembershipExpiry();
             ASSERT_TRUE(waitUntil([&] { return stops() > stopsBefore; }));
             push("STOPPED");
             advance(Millis(300)); // the stop's poll sees it
             EXPECT_EQ(banner(), texts().membershipExpiredDisconnected());
         },
         {H::heavyImpact, H::mediumImpact}},
        // Still expired after the refresh: the error haptic, then the warning banner's (last: it
        // leaves for the shop).
        {"expired", [this] { awaitTask(state->onConnectPressed()); }, {H::heavyImpact, H::mediumImpact}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        advance(ConnectFlow::kWatchdogDelay); // the previous case's attempt settles
        HapticRecord::clear();
        c.act();
        settle(30);
        EXPECT_EQ(haptics(), c.kinds);
    }
    EXPECT_EQ(appRouter().path(), "/shop");
}

} // namespace
} // namespace tv::test
