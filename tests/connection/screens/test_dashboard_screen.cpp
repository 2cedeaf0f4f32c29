// The dashboard in the root view against the fake backend and a stand-in host: the control and
// status in each tunnel state, the connect tap's refusals and start, the connect-wait dialog on
// the virtual clock, the region, usage and guest rows, the service log, and pictures.
#include "connection/dashboard_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include "backend/api_client.h"
#include "testkit/fake_host.h"
#include "connection/screens/connect_button.h"
#include "connection/attempt/connect_flow.h"
#include "connection/screens/connection_scene_background.h"
#include "connection/screens/dashboard_screen.h"
#include "connection/nodes/latency_probe.h"
#include "session/api_service.h"
#include "connection/nodes/probe_signals.h"
#include "connection/attempt/route_change.h"
#include "connection/channel/qev_provider.h"
#include "l10n/app_localizations.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "core/startup_trace.h"
#include "session/membership_holder.h"
#include "session/catalogue_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

using V = TarnvaleConnectionVisualState;

// Busy matters for the settled words and not for the passing ones. STARTED with busy means a stop
// was asked for and looks disconnecting, STOPPED with busy means a start was asked for and looks
// connecting, while STARTING and STOPPING look the same either way. INVALID and UNKNOWN fall back
// to disconnected, and the two lower-case rows pin that the word is matched whatever its case.
TEST(ConnectButton, VisualStateFromStatusAndBusy)
{
    const struct {
        const char *status;
        bool busy;
        V expected;
    } cases[] = {
        {"STARTING", false, V::connecting},   {"STARTING", true, V::connecting}, {"STOPPING", false, V::disconnecting},
        {"STOPPING", true, V::disconnecting}, {"STARTED", false, V::connected},  {"STARTED", true, V::disconnecting},
        {"STOPPED", false, V::disconnected},  {"STOPPED", true, V::connecting},  {"INVALID", false, V::disconnected},
        {"UNKNOWN", false, V::disconnected},  {"started", false, V::connected},  {"starting", false, V::connecting},
    };
    for (const auto &c : cases)
        EXPECT_EQ(connectionVisualState(c.status, c.busy), c.expected) << c.status << " busy " << c.busy;
}

TEST(ConnectButton, PulsesOnlyWhileATransitionRunsAndKeepsItsPhaseOnOtherChanges)
{
    VirtualClock clock;
    // The clock is in place before the button is built, and the button lives in an inner scope, so
    // it is destroyed before the clock is taken away at the end.
    Clock::setInstance(&clock);
    {
        ConnectButtonState button;
        // A fresh button is idle and rests at the low end of the pulse, the same scale it must
        // come back to when the last transition ends.
        EXPECT_FALSE(button.pulsing());
        EXPECT_DOUBLE_EQ(button.pulseScale(), ConnectButtonState::kPulseLow);
        button.setStatus("STARTED");
        button.setBusy(true); // a stop asked for: disconnecting
        EXPECT_TRUE(button.pulsing());
        clock.advance(Millis(700));
        // No virtual time passes between this reading and the one after STOPPING, so the two must
        // be exactly equal. A pulse restarted by the new word would read the low scale there
        // instead.
        const double midway = button.pulseScale();
        EXPECT_GT(midway, 1.0);
        EXPECT_LE(midway, ConnectButtonState::kPulseHigh);
        // A passing word that keeps the pulse does not restart it.
        button.setStatus("STOPPING");
        EXPECT_DOUBLE_EQ(button.pulseScale(), midway);
        // 700 ms and 350 ms make 1050 ms, the top of the swing. The next 1050 ms bring it back
        // down, so a full pulse takes 2100 ms counted from the busy flag, not from the later
        // STOPPING.
        clock.advance(Millis(350));
        EXPECT_NEAR(button.pulseScale(), ConnectButtonState::kPulseHigh, 1e-3);
        clock.advance(Millis(1050));
        EXPECT_NEAR(button.pulseScale(), ConnectButtonState::kPulseLow, 1e-3);
        // Moves the pulse 300 ms into its next rise, so that the low scale read below comes from
        // the pulse ending and not from the phase happening to be at its low point. STOPPED alone
        // would not end it: with busy still set the look is connecting, which pulses too, so the
        // busy flag has to go as well.
        clock.advance(Millis(300));
        button.setStatus("STOPPED");
        button.setBusy(false);
        EXPECT_FALSE(button.pulsing());
        EXPECT_DOUBLE_EQ(button.pulseScale(), ConnectButtonState::kPulseLow);
    }
    Clock::setInstance(nullptr);
}

TEST(ConnectButton, SizesOfTheButtonAndThePoses)
{
    // A negative width or height sets no limit, the smallest of the remaining values wins, and 350
    // is the most the button gets. So 500 by 500 gives 350, a lone width of 200 gives 200, and
    // with neither side given the third argument decides, here 300.
    EXPECT_DOUBLE_EQ(connectButtonDiameter(500, 500, 1440), 350);
    EXPECT_DOUBLE_EQ(connectButtonDiameter(200, -1, 1440), 200);
    EXPECT_DOUBLE_EQ(connectButtonDiameter(-1, 260, 300), 260);
    EXPECT_DOUBLE_EQ(connectButtonDiameter(-1, -1, 300), 300);

    const double inf = std::numeric_limits<double>::infinity();
    // The width wanted is the side times the pixel ratio, rounded up to a multiple of 128 and then
    // capped for the state. 400 at ratio 2 is 800, which lies between 768 and 896 and so becomes
    // 896. 1000 at ratio 2 is 2000 and meets the cap, and since 1448 and 1254 are no multiples of
    // 128, the cap has to come after the rounding. An infinite, zero or NaN size gives no width at
    // all.
    const struct {
        double w, h, ratio;
        V state;
        std::optional<int> expected;
    } cases[] = {
        {400, 300, 2, V::connected, 896},   // 800 up to the next step of 128
        {1000, 10, 2, V::connecting, 1448}, // capped
        {1000, 10, 2, V::connected, 1536},
        {1000, 10, 2, V::disconnected, 1254},
        {1000, 10, 2, V::disconnecting, 1254},
        {128, 64, 1, V::connected, 128}, // already a step
        {inf, 300, 2, V::connected, std::nullopt},
        {0, 0, 2, V::connected, std::nullopt},
        {std::nan(""), 10, 2, V::connected, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(poseDecodeWidth(c.w, c.h, c.ratio, c.state), c.expected) << c.w << "x" << c.h;
}

TEST(LatencyBadge, ShowsTheMeasuredMilliseconds)
{
    using K = LatencyBadgeKind;
    // No progress at all and a progress without answers both read as waiting, so the badge does
    // not call a node unreachable before anything has been heard from it.
    EXPECT_EQ(latencyBadgeOf(std::nullopt).kind, K::waiting);
    // The three values are the look-ups asked, the answers so far and the best time. An answer
    // without a time still counts as answered: after the failed one and the 230 the count is 2 and
    // the best is 230, and the later 480 does not replace it.
    LatencyProbeProgress p{3, 0, std::nullopt};
    EXPECT_EQ(latencyBadgeOf(p).kind, K::waiting);
    p.apply(std::nullopt);
    p.apply(230);
    EXPECT_EQ(p.answered, 2);
    EXPECT_EQ(latencyBadgeOf(p), (LatencyBadgeView{K::fast, "230 ms"})); // not a tenth of it
    p.apply(480);
    EXPECT_EQ(p.bestMs, 230); // the best stays
    // The border between fast and slow is inclusive: 2000 ms is still fast and 2001 ms is slow.
    // Unreachable takes all look-ups answered and no time among them, as in 2 of 2 with no best.
    EXPECT_EQ(latencyBadgeOf(LatencyProbeProgress{1, 1, 2001}), (LatencyBadgeView{K::slow, "2001 ms"}));
    EXPECT_EQ(latencyBadgeOf(LatencyProbeProgress{1, 1, 2000}).kind, K::fast);
    EXPECT_EQ(latencyBadgeOf(LatencyProbeProgress{2, 2, std::nullopt}), (LatencyBadgeView{K::unreachable, ""}));
}

TEST(ConnectWaitDialog, PendingAttempt)
{
    // STARTING is pending by itself, with no tap of this screen behind it. STOPPED needs either
    // the busy flag or a requested connect, and INVALID with busy counts like STOPPED. STARTED and
    // STOPPING are not pending even with a request outstanding, and UNKNOWN with busy is not
    // either, so an unclear state does not bring up the dialog.
    const struct {
        const char *status;
        bool busy, requested, pending;
    } cases[] = {
        {"STARTED", true, true, false},   {"STOPPING", false, true, false}, {"STOPPED", false, true, true},
        {"STARTING", false, false, true}, {"STOPPED", false, false, false}, {"STOPPED", true, false, true},
        {"INVALID", true, false, true},   {"UNKNOWN", true, false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            ConnectWaitDialog::isAttemptPending(apphost::tunnelStatusOf(QString::fromLatin1(c.status)), c.busy, c.requested),
            c.pending)
            << c.status << c.busy << c.requested;
}

TEST(ServiceLog, LineToneByTheFirstTagInPrecedence)
{
    // Error outranks warning and warning outranks debug wherever the tags stand in the line: the
    // third row has the [V] first and is still a warning. The tags are matched in upper case, so a
    // line with [e] stays plain.
    const struct {
        const char *line;
        const char *tone;
    } cases[] = {
        {"[12:00:00.000] [W] slow [E] failed", "error"},
        {"[12:00:00.000] [W] slow", "warning"},
        {"[12:00:00.000] [V] trace [W] slow", "warning"},
        {"[12:00:00.000] [D] dial", "debug"},
        {"[12:00:00.000] [V] trace", "debug"},
        {"[12:00:00.000] [I] started", "plain"},
        {"[e] lower case is no tag", "plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DashboardServiceLog::lineTone(c.line), c.tone) << c.line;
}

TEST_F(DashboardTest, EachTunnelStateShowsItsControlAndStatus)
{
    // Read before the dashboard opens, so that the wait below can be met only by the frame this
    // opening draws.
    EXPECT_FALSE(StartupTrace::elapsedOf("dashboard first frame").has_value());
    ASSERT_TRUE(openDashboard());
    EXPECT_TRUE(waitUntil([] { return StartupTrace::elapsedOf("dashboard first frame").has_value(); }));
    const AppLocalizations &t = texts();
    // INVALID must look and read just like STOPPED and keep the control on, so that the user can
    // try to connect from it. The control is off in the two passing states.
    const struct {
        const char *word;
        QString statusLine, label;
        bool enabled;
        const char *look;
    } cases[] = {
        {"STARTING", t.connecting(), t.connecting(), false, "connecting"},
        {"STARTED", t.connected(), t.connected(), true, "connected"},
        {"STOPPING", t.disconnecting(), t.disconnecting(), false, "disconnecting"},
        {"STOPPED", t.disconnected(), t.disconnected(), true, "disconnected"},
        {"INVALID", t.disconnected(), t.disconnected(), true, "disconnected"},
    };
    for (const auto &c : cases) {
        push(c.word);
        EXPECT_EQ(state->statusLine(), c.statusLine) << c.word;
        EXPECT_EQ(state->buttonLabel(), c.label) << c.word;
        EXPECT_EQ(state->buttonEnabled(), c.enabled) << c.word;
        EXPECT_EQ(buttonVisualState(), c.look) << c.word;
    }
    // The last word pushed was INVALID, so this also shows that an invalid state offers connecting
    // and not disconnecting.
    EXPECT_EQ(state->actionLine(), t.connectLabel());
}

TEST_F(DashboardTest, ConnectStartsTheTunnelWithTheAccountsConfiguration)
{
    useVirtualTime();
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    // A control that is off would make the tap below do nothing, and the wait for the start call
    // would then fail without saying why.
    ASSERT_TRUE(state->buttonEnabled());
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return host.calls(kCore, "startQev").size() == 1; }));
    // Started, waiting for the host: busy, and the tap is off.
    EXPECT_TRUE(state->buttonBusy());
    EXPECT_FALSE(state->buttonEnabled());
    EXPECT_EQ(state->statusLine(), texts().connecting());
    // The host gets the configuration as one string argument that holds JSON itself, hence the
    // second parse. A first inbound of type tun shows that a real tunnel configuration was sent
    // and not an empty one.
    const Json sent = Json::parse(host.calls(kCore, "startQev").at(0).arguments["config"].get<std::string>());
    EXPECT_EQ(sent["inbounds"][0]["type"], "tun");
    push("STARTING");
    push("STARTED");
    EXPECT_EQ(state->statusLine(), texts().connected());
    EXPECT_EQ(state->actionLine(), texts().disconnectLabel());
    // The tap on a running tunnel stops it.
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return host.calls(kCore, "stopQev").size() == 1; }));
    // The start settled without the clock being moved on to the dialog's 5 s, so the wait dialog
    // must not have appeared on the way.
    EXPECT_FALSE(state->waitDialogShown());
}

// One press that the host refuses, at the first try and again at the retry: one banner, and it
// says why.
TEST_F(DashboardTest, AHostRefusalShowsOneBannerWithItsReason)
{
    // Virtual time lets the test step over the two watchdog delays below, one before the retry and
    // one after it.
    useVirtualTime();
    host.fail(kCore, "startQev", "START_ERROR", "The VPN service is not running");
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    // Keyed by the banner's id, because the host signals a change more than once for the same
    // banner, for instance as it moves from pending to current. A plain count of signals would
    // report several banners where the user saw one.
    std::map<int, QString> banners;
    BannerHost *bh = BannerHost::forWindow(window.get());
    QObject::connect(bh, &BannerHost::changed, state, [&] {
        for (const auto *b : {&bh->pending(), &bh->current()})
            if (*b)
                banners[(*b)->id] = (*b)->message;
    });
    state->connectPressed();
    ASSERT_TRUE(waitUntil([&] { return host.calls(kCore, "startQev").size() == 1; }));
    settle(30);
    // The refused start is not repeated at once: the retry comes from the first watchdog. The
    // second delay, with 500 ms to spare, lets the retry's own check run, and only then is it
    // settled that no further banner and no third start follow.
    advance(ConnectFlow::kWatchdogDelay);
    ASSERT_TRUE(waitUntil([&] { return host.calls(kCore, "startQev").size() == 2; }));
    settle(30);
    advance(ConnectFlow::kWatchdogDelay + Millis(500));
    settle(30);
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners.begin()->second, texts().failedToStartService() + "\nThe VPN service is not running");
    // The attempt has to be over after the refused retry. Were it still waiting for a start, the
    // control would stay busy and the user could not try again.
    EXPECT_FALSE(state->connectFlow()->awaitingStart());
    EXPECT_TRUE(state->buttonEnabled());
}

// The connect falls back to the configuration of the latest zone change, and the other way round.
TEST_F(DashboardTest, ConnectAndZoneChangeShareTheLastConfiguration)
{
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    // Nothing has been stored yet, so the configuration found below can only come from the zone
    // change.
    ASSERT_FALSE(state->connectFlow()->lastConfig());
    awaitTask(state->applyConfigAndRestart(QStringLiteral("JP")));
    ASSERT_TRUE(state->routeChange()->lastConfig());
    EXPECT_EQ(state->connectFlow()->lastConfig(), state->routeChange()->lastConfig());
    state->connectFlow()->setLastConfig(QStringLiteral("e30="));
    EXPECT_EQ(state->routeChange()->lastConfig(), QStringLiteral("e30="));
}

TEST_F(DashboardTest, RefusedConnects)
{
    struct Case {
        const char *name;
        bool signedIn;
        std::function<void()> arrange;
        // A function and not a string, because the table is built before any dashboard is open and
        // the wording is asked for once the case's own dashboard is up.
        std::function<QString(const AppLocalizations &)> banner;
        const char *path; // where the tap leads, or null
    };
    const Case cases[] = {
        {"signed out", false,
         // No silent guest account either.
         [this] { backend.failRoute("POST", "/auth/register", 503); },
         [](const AppLocalizations &t) { return t.loginToContinue(); }, "/profile"},
        {"offline", true, [this] { online = false; }, [](const AppLocalizations &t) { return t.noNetworkConnection(); }, nullptr},
        {"expired membership", true,
         [this] {
             (*member())["membership"]["expired_at"] = "2020-01-01T00:00:00Z";
             (*member())["membership"]["status"] = "expired";
             (*member())["user"]["expired_at"] = "2020-01-01T00:00:00Z";
         },
         [](const AppLocalizations &t) { return t.activateMembershipToContinue(); }, "/shop"},
    };
    // Each case starts over. The network is switched on again after the offline case, the route
    // starts from the beginning, and the knobs are cleared before the case arranges its own; the
    // other way round the failing register route would be wiped before it was used. The expired
    // case edits the member record itself, which this loop does not reset by resetState, and it
    // comes last.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        online = true;
        AppRouter::resetForTests();
        service.reset();
        backend.clearKnobs();
        c.arrange();
        ASSERT_TRUE(openDashboard(1440, 900, c.signedIn));
        if (c.signedIn)
            refreshAccount();
        // The tap's whole task is awaited instead of using connectPressed, so the refusal is
        // decided by the time the banner and the route are read.
        awaitTask(state->onConnectPressed());
        settle(30);
        EXPECT_EQ(banner(), c.banner(texts()));
        // The host stays the same through the loop and its calls add up, so an empty list here
        // means that none of the cases up to this one has sent a start.
        EXPECT_TRUE(host.calls(kCore, "startQev").isEmpty());
        if (c.path) {
            EXPECT_EQ(appRouter().path(), c.path);
        }
        // Being led to the profile page is not enough for a signed-out user: the ring that points
        // at the sign-in must be showing there. It gets a little longer to appear than the banner.
        if (!c.signedIn) {
            settle(300);
            EXPECT_TRUE(visible("profile-login-guide-ring"));
        }
        // The root view goes before its window, and the short settle lets deferred deletions run
        // before the next case opens its own pair.
        root.reset();
        window.reset();
        settle(20);
    }
}

// The account card's actions: signed out to the sign-in guide (the road a connect takes too),
// expired to the shop.
TEST_F(DashboardTest, AccountActionsOpenTheirRoads)
{
    backend.failRoute("POST", "/auth/register", 503); // no silent guest account
    ASSERT_TRUE(openDashboard(1440, 900, false));
    ASSERT_EQ(state->standing().state(), "signedOut");
    // No connect is tapped in this test: the account card's own action must lead to the profile
    // page and light the sign-in guide there by itself.
    state->standing().action();
    settle(300);
    EXPECT_EQ(appRouter().path(), "/profile");
    EXPECT_TRUE(visible("profile-login-guide-ring"));
}

TEST_F(DashboardTest, ConnectWaitDialogAfterFiveSecondsOfPending)
{
    useVirtualTime();
    ASSERT_TRUE(openDashboard());
    // A start from elsewhere counts too.
    push("STARTING");
    // The timer is armed by the pushed word alone, as no tap was made on this screen.
    EXPECT_TRUE(state->waitDialogTimerArmed());
    advance(Millis(4900));
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    // In the background the dialog waits for the foreground, a second at a time.
    foreground = false;
    // This takes the clock to 7.1 s after the start, past the 5 s mark and past two more checks a
    // second apart, all of them in the background. Back in the foreground, the next second reaches
    // the check at 8 s, and that one opens the dialog.
    advance(Millis(2200));
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    foreground = true;
    advance(Millis(1000));
    ASSERT_TRUE(ConnectWaitDialog::isOpen());
    EXPECT_TRUE(ConnectWaitDialog::context()->property("visible").toBool());
    EXPECT_EQ(ConnectWaitDialog::context()->property("title").toString(), texts().connectingTakingLonger());
    // Closed by the user while still pending: not shown again in this period.
    QMetaObject::invokeMethod(ConnectWaitDialog::context(), "close");
    settle(300);
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    // Longer than the full 5 s wait, so a timer armed again after the user closed the dialog would
    // have opened it by now. The state is still the same STARTING, and one pending period shows
    // the dialog once.
    advance(Millis(6000));
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    // Started: idle again; the next attempt may show it, and its end closes it.
    push("STARTED");
    // STARTED already ends the pending period. The stop and the new STARTING open a second one,
    // which has its own 5 s and its own right to show the dialog.
    push("STOPPED");
    push("STARTING");
    advance(Millis(5100));
    ASSERT_TRUE(ConnectWaitDialog::isOpen());
    push("STARTED");
    settle(300);
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
    // A start that settles within 5 s shows nothing.
    push("STOPPED");
    push("STARTING");
    advance(Millis(3000));
    push("STARTED");
    // The timer must be disarmed and not merely ignored. The 3 s before STARTED and the 3 s after
    // it make 6 s, so a timer left running from STARTING would have come due within the last step.
    EXPECT_FALSE(state->waitDialogTimerArmed());
    advance(Millis(3000));
    EXPECT_FALSE(ConnectWaitDialog::isOpen());
}

TEST_F(DashboardTest, TheLatencySpinnerHoldsStillWhileItsLookUpsWaitLong)
{
    // No look-up answers until the test says so.
    std::function<void(const Json &, std::optional<int>)> answer;
    Json asked;
    // Stands in for the probe and is set before the dashboard opens, so the first look-up already
    // goes through it. It returns at once but keeps the result callback, so the probe's task is
    // over while no answer has come, and the test can deliver one whenever it likes.
    DashboardScreenState::setNodeLatencyProbe(
        [&](Json servers, std::shared_ptr<CancelToken>,
            std::function<void(const Json &, std::optional<int>)> onResult) -> QCoro::Task<void> {
            asked = servers;
            answer = std::move(onResult);
            co_return;
        });
    useVirtualTime();
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    ASSERT_TRUE(waitUntil([&] { return bool(answer); }));
    // Looks at the turning animation and not just at the item: a spinner that is visible but
    // stands still counts as not spinning. That is the state wanted once the patience has run out.
    const auto spinning = [&] {
        QQuickItem *holder = find("latency-spinner");
        return holder && holder->isVisible() && !holder->childItems().isEmpty()
            && holder->childItems().front()->property("running").toBool();
    };
    EXPECT_EQ(state->latencyLook(), "waiting");
    EXPECT_TRUE(spinning());
    // First 200 ms short of the patience, then 400 ms more, which is 200 ms past it. The spinner
    // has to turn right up to the limit and stand still just after it, while the badge itself goes
    // on saying waiting.
    advance(DashboardScreenState::kLatencyPatience - Millis(200));
    EXPECT_TRUE(spinning());
    advance(Millis(400));
    EXPECT_TRUE(state->latencyWaitedLong());
    EXPECT_EQ(state->latencyLook(), "waiting");
    EXPECT_FALSE(spinning()) << "the spinner kept turning for look-ups that do not answer";
    // A late answer shows as any other.
    answer(asked[0], 80);
    settle(20);
    // The late 80 ms answer must also clear the long-wait mark, otherwise the next wait would
    // begin with a spinner that already stands still.
    EXPECT_EQ(state->latencyLook(), "fast");
    EXPECT_FALSE(state->latencyWaitedLong());
    EXPECT_FALSE(visible("latency-spinner"));
}

TEST_F(DashboardTest, RegionUsageAndLatency)
{
    // Every probe answers at once: 230 ms and 90 ms and one that fails.
    std::vector<std::optional<int>> times = {230, std::nullopt, 90};
    int runs = 0;
    // The times are handed out in turn by the server's position: the first gets 230 ms, the second
    // fails, the third gets 90 ms, and a fourth would get 230 ms again. There is no pause in the
    // loop, so all answers are in by the time the test sees the first one.
    DashboardScreenState::setNodeLatencyProbe(
        [&](Json servers, std::shared_ptr<CancelToken>,
            std::function<void(const Json &, std::optional<int>)> onResult) -> QCoro::Task<void> {
            ++runs;
            for (std::size_t i = 0; i < servers.size(); ++i)
                onResult(servers[i], times[i % times.size()]);
            co_return;
        });
    // A reference into the fake backend's own member record. It is filled before the dashboard
    // opens, so that the first membership read already carries the usage.
    Json &usage = (*member())["membership"]["usage"];
    usage["show_warning"] = true;
    usage["month_bytes"] = 101'000'000'000LL;
    usage["cap_bytes"] = 100'000'000'000LL;
    usage["over_quota"] = true;
    usage["allowed_countries"] = {"AU"};
    ASSERT_TRUE(openDashboard());
    // The region is compared with the literal name Australia further down, so the language is
    // fixed here and not left to the machine's locale.
    root->localStore()->setAppLanguage("en");
    refreshAccount();
    ASSERT_TRUE(waitUntil([&] { return state->latencyProgress() && state->latencyProgress()->answered > 0; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(state->isAutoZone());
    EXPECT_EQ(state->regionName(), texts().smartSelection());
    // The best of the answers is shown, 90 ms, and neither the first one (230 ms) nor the failure
    // between them.
    EXPECT_EQ(state->latencyText(), "90 ms");
    EXPECT_EQ(state->latencyLook(), "fast");
    EXPECT_TRUE(state->showUsage());
    EXPECT_TRUE(state->overQuota());
    // The text counts in units of 1,000,000,000 bytes, so the 101'000'000'000 used of
    // 100'000'000'000 read as 101 of 100. With units of 1024 the numbers would come out lower.
    EXPECT_EQ(state->usageText(), texts().monthlyUsageLimit(101, 100));
    EXPECT_TRUE(visible("dashboard-usage"));

    // Over quota, a country outside the allowed list falls back to automatic selection.
    root->apiProvider()->catalogueHolder().selectZone("JP");
    settle(20);
    EXPECT_TRUE(state->isAutoZone());
    root->apiProvider()->catalogueHolder().selectZone("AU");
    settle(20);
    // Over quota does not force automatic selection as such: AU is in the allowed list, so that
    // pick stands where JP did not.
    EXPECT_FALSE(state->isAutoZone());
    // The two code points are the regional indicator letters A and U, which together are drawn as
    // the Australian flag.
    EXPECT_EQ(state->regionFlag(), QString::fromUtf8("\U0001F1E6\U0001F1FA"));
    EXPECT_EQ(state->regionName(), "Australia");

    // A refresh probes again.
    awaitTask(state->onRefresh());
    EXPECT_EQ(runs, 2);
}

// Runs the screen's refresh without waiting; the flag turns true when it is over.
QCoro::Task<void> refreshThenMark(QPointer<DashboardScreenState> screen, std::shared_ptr<bool> finished)
{
    // The pointer is guarded because the screen may be gone before this coroutine gets to run. The
    // flag is set in that case too, so a test that waits for it does not wait in vain. The refresh
    // task is held in a local variable, which keeps it alive for the whole wait.
    if (screen) {
        auto run = screen->onRefresh();
        co_await run;
    }
    *finished = true;
}

std::shared_ptr<bool> startRefresh(DashboardScreenState *screen)
{
    // The flag is shared between the test and the detached coroutine, so it stays valid whichever
    // of them ends first. Not awaiting the refresh leaves the test free to move the virtual clock
    // on while the reads run into their time limits.
    auto done = std::make_shared<bool>(false);
    fireAndForget(refreshThenMark(screen, done), QStringLiteral("[test] "));
    return done;
}

// A refresh the user asked for while the backend is gone (its connections dropped, then the
// server itself away): what was shown stays, and the screen says the server cannot be reached.
// One that reaches the backend says nothing.
TEST_F(DashboardTest, ARefreshWithTheBackendGoneSaysSoAndKeepsWhatIsShown)
{
    useVirtualTime();
    ASSERT_TRUE(openDashboard());
    pastTheStartupWindow();
    // A refresh with the backend reachable comes first. It fills in the region and account texts
    // compared below, and shows that a refresh that succeeds raises no banner.
    awaitTask(state->onRefresh());
    settle(30);
    EXPECT_EQ(banner(), QString());
    const QString region = state->regionName();
    const QString account = state->standing().text();
    // With an empty region the comparisons below would hold even if the failed refresh had wiped
    // the page.
    ASSERT_FALSE(region.isEmpty());

    // Dropped connections are tried first and the server's absence last, since nothing in this
    // test brings the server back once it has gone away.
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away ? "server away" : "connections dropped");
        if (away) {
            backend.server().goAway();
        } else {
            TestReply gone;
            gone.drop = true;
            // Both methods are dropped on each path, so no read gets through by using the other
            // one.
            for (const char *method : {"GET", "POST"})
                for (const char *path : {"/v1/public/server", "/v1/member", "/v1/user"})
                    backend.server().route(method, QString::fromLatin1(path), gone);
        }
        const std::shared_ptr<bool> done = startRefresh(state);
        // The banner comes once the reads have failed, before the latency probe ends the refresh;
        // it hides on its own timer, so it is read when it comes.
        int seconds = 0;
        for (; seconds < 120 && !*done && banner().isEmpty(); ++seconds)
            advance(Millis(1000));
        EXPECT_EQ(banner(), texts().serverCannotBeReached()) << "after " << seconds << " s";
        EXPECT_EQ(state->regionName(), region);
        EXPECT_EQ(state->standing().text(), account);
        // Goes on with the same counter, so the banner and the rest of the refresh together get
        // 120 s of virtual time.
        for (; seconds < 120 && !*done; ++seconds)
            advance(Millis(1000));
        EXPECT_TRUE(*done);
        EXPECT_EQ(state->regionName(), region);
        // The banner of this round has to be gone before the next one starts. The next wait stops
        // as soon as any banner is up, and a leftover one would pass for the new one.
        advance(Millis(6000)); // the banner's own time
    }
}

// A refresh with the backend gone shows that it works from the press on and says the server
// cannot be reached within 2 s of its first read giving up (not after the other reads' repeats);
// the page keeps saying it after the banner's own time, until a refresh reaches the server.
TEST_F(DashboardTest, ARefreshWithTheBackendGoneSaysSoAtOnceAndUntilTheServerAnswers)
{
    useVirtualTime();
    ASSERT_TRUE(openDashboard());
    pastTheStartupWindow();
    TestReply gone;
    gone.drop = true;
    const std::pair<const char *, const char *> reads[] = {
        {"GET", "/public/server"}, {"POST", "/public/server"}, {"POST", "/member"},
        {"GET", "/member"},        {"POST", "/user"},          {"GET", "/user"},
    };
    // The table is used twice, here to drop these routes and near the end to give them back. A
    // route added to it is therefore restored as well.
    for (const auto &[method, path] : reads)
        backend.overrideRoute(method, QString::fromLatin1(path), gone);
    const ApiClient &client = root->apiProvider()->apiService().client();
    // The count keeps growing over the client's life, so it is noted before the refresh and only
    // an increase counts as a read that gave up.
    const std::uint64_t unanswered = client.unansweredCount();
    std::shared_ptr<bool> done = startRefresh(state);
    settle(20);
    // The clock has not been moved yet, so no read can have run out of time: the spinner must come
    // from the press itself and not from the first failure.
    EXPECT_TRUE(state->refreshing());
    EXPECT_TRUE(visible("dashboard-refresh-spinner"));
    int waited = 0;
    // Steps of 100 ms, at most 1200 of them, which is 120 s. The fine step matters because the 2 s
    // allowed to the banner are counted from where this loop stops.
    for (; waited < 1200 && client.unansweredCount() == unanswered; ++waited)
        advance(Millis(100));
    ASSERT_GT(client.unansweredCount(), unanswered) << "no read gave up";
    int said = 0;
    // Waits up to 10 s although only 20 steps, or 2 s, are accepted below, so that a banner that
    // comes late fails with its actual delay in the message.
    for (; said < 100 && banner() != texts().serverCannotBeReached(); ++said)
        advance(Millis(100));
    EXPECT_EQ(banner(), texts().serverCannotBeReached());
    EXPECT_LE(said, 20) << "said " << said * 100 << " ms after the first read gave up";
    // The refresh stops showing as busy once it has said that the server is out of reach, even if
    // the remaining reads are still under way. Their end is waited for separately, through the
    // flag.
    EXPECT_FALSE(state->refreshing());
    EXPECT_TRUE(state->serverUnreachable());
    for (int s = 0; s < 120 && !*done; ++s)
        advance(Millis(1000));
    ASSERT_TRUE(*done);
    advance(Millis(6000)); // past the banner's own time
    // The banner has hidden itself by now, so what remains is the page's own line, which stays
    // until a refresh gets an answer.
    EXPECT_TRUE(visible("dashboard-server-unreachable"));

    for (const auto &[method, path] : reads)
        backend.clearRoute(method, QString::fromLatin1(path));
    // A new flag for the second refresh. The old one is already true and would end the wait below
    // at once.
    done = startRefresh(state);
    for (int s = 0; s < 120 && !*done; ++s)
        advance(Millis(1000));
    ASSERT_TRUE(*done);
    EXPECT_FALSE(state->serverUnreachable());
    EXPECT_FALSE(visible("dashboard-server-unreachable"));
}

TEST_F(DashboardTest, GuestBannerAndServiceLog)
{
    useVirtualTime(); // the export's time stamp stays put
    (*member())["user"]["status"] = "guest";
    ASSERT_TRUE(openDashboard());
    // The session's refresh at start brings the guest status.
    ASSERT_TRUE(waitUntil([&] { return state->isGuest(); }));
    settle(30);
    EXPECT_TRUE(visible("dashboard-guest-banner"));

    EXPECT_FALSE(visible("dashboard-service-logs"));
    // Taps exactly as often as the store asks for, so the test still holds if that number changes.
    for (int i = 0; i < LocalStore::serviceLogTapsToSwitchOn; ++i)
        root->localStore()->registerServiceLogTap();
    settle(30);
    ASSERT_TRUE(state->showServiceLogs());
    EXPECT_TRUE(visible("dashboard-service-logs"));
    state->serviceLog().toggle();
    settle(250);
    EXPECT_TRUE(state->serviceLog().expanded());
    EXPECT_EQ(state->serviceLog().countText(), texts().logEntryCount(0));
    state->serviceLog().copy();
    settle(20);
    // The export is made afresh for this comparison, so it matches the copied text only while the
    // clock stands still between the two.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), root->qevProvider()->exportLogs());
    EXPECT_EQ(banner(), texts().logsCopied());
}

TEST_F(DashboardTest, AGuestShowsItsTrialUsage)
{
    ASSERT_TRUE(openDashboard(1440, 900, false));
    // Opened signed out, and the guest account is made explicitly and awaited, so the account
    // exists before the guest status is waited for.
    awaitTask(root->apiProvider()->createGuestAccountSilently());
    ASSERT_TRUE(waitUntil([&] { return state->isGuest(); }));
    refreshAccount();
    EXPECT_TRUE(state->showUsage());
    EXPECT_FALSE(state->overQuota());
    // The test sets no usage of its own: the 3 and the 10 come with the guest account that the
    // backend hands out.
    EXPECT_EQ(state->usageText(), texts().monthlyUsageLimit(3, 10));
    // A guest must not pass for an expired member, which would turn a connect away to the shop.
    EXPECT_FALSE(root->apiProvider()->membershipHolder().isMembershipExpired());
    settle(30);
    EXPECT_TRUE(visible("dashboard-guest-banner"));
    EXPECT_TRUE(visible("dashboard-usage"));
    savePicture("dashboard", "guest");
}

TEST(ConnectionSceneBackground, RepaintsOnlyForADarkFlagChange)
{
    ConnectionSceneBackgroundPainter painter;
    int changes = 0;
    QObject::connect(&painter, &ConnectionSceneBackgroundPainter::darkChanged, [&] { ++changes; });
    // The painter starts out light, so setting light again is no change. Of the two calls with
    // dark below only the first counts, which makes one signal and not two or three.
    painter.setDark(false);
    EXPECT_EQ(changes, 0);
    painter.setDark(true);
    painter.setDark(true);
    EXPECT_EQ(changes, 1);
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    painter.setSize(QSizeF(8, 8));
    painter.paint(&p);
    // Painting is ended before the pixels are read. The middle and a corner are both checked, so
    // the dark ground has to fill the whole area and not just its centre.
    p.end();
    EXPECT_EQ(image.pixel(4, 4), ConnectionSceneBackgroundPainter::kDark);
    EXPECT_EQ(image.pixel(0, 0), ConnectionSceneBackgroundPainter::kDark);
}

TEST_F(DashboardTest, Pictures)
{
    // One root view throughout: the stand-in host serves the status stream to one holder.
    ASSERT_TRUE(openDashboard());
    refreshAccount();
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        // The mode is set in the theme and in the store alike, so that the two do not disagree
        // while the pictures are taken.
        root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark : LocalStore::ThemeMode::Light);
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            window->resize(size);
            settle(300);
            for (const char *word : {"STOPPED", "STARTING", "STARTED", "STOPPING", "INVALID"}) {
                push(word);
                settle(600);
                EXPECT_TRUE(visible("connect-button"));
                // The state's own picture for the theme, not the stand-in.
                QQuickItem *pose = find(("connection-pose-" + buttonVisualState()).toUtf8().constData());
                // The item is looked up by the current look, for example connection-pose-connected
                // for STARTED. INVALID has no pose of its own and finds the one for disconnected.
                ASSERT_TRUE(pose) << word;
                EXPECT_TRUE(pose->property("showsPicture").toBool()) << word << " " << mode;
                // Compares two truths, so it fails both for a light picture in the dark theme and
                // for a dark one in the light theme.
                EXPECT_EQ(pose->property("asset").toString().endsWith("_dark.svg"), QString(mode) == "dark") << word;
                savePicture("dashboard", QString::fromLatin1(word).toLower());
            }
        }
    }
    // The theme object is shared by the whole test program, so the mode is put back for the tests
    // that follow.
    AppTheme::instance().setThemeMode("system");
}

// The label pill is one even colour where it crosses the scene's dark ground: its ends and its
// middle, above and below the label, read the same.
TEST_F(DashboardTest, LabelPillIsEvenInTheLightTheme)
{
    ASSERT_TRUE(openDashboard());
    AppTheme::instance().setThemeMode("light");
    // Jumps to the end of the colour change, otherwise the grabbed picture could show a mix of the
    // old theme and the new one.
    AppTheme::instance().finishTransition();
    push("STARTING");
    settle(600);
    QQuickItem *pill = find("connect-button-pill");
    ASSERT_TRUE(pill);
    const QImage image = window->grabWindow();
    const qreal h = pill->height(), w = pill->width();
    // Takes a point in the pill's own coordinates, moves it to the window's and multiplies by the
    // pixel ratio, because the grabbed image counts device pixels. At a ratio of 2 the scene point
    // 100, 50 is the image pixel 200, 100.
    const auto at = [&](qreal x, qreal y) {
        const QPointF p = pill->mapToScene(QPointF(x, y)) * image.devicePixelRatio();
        return image.pixel(qRound(p.x()), qRound(p.y()));
    };
    // The reference colour is taken at the middle of the pill, above the label. It has to be
    // opaque, since a pill that let the scene through would change colour with the ground behind
    // it.
    const QRgb fill = at(w / 2, 0.2 * h);
    EXPECT_EQ(qAlpha(fill), 255);
    // Samples lie half a height in from each end, clear of rounded corners, and in two bands that
    // leave out the label between them. For a pill of 200 by 40 that is x 20 and 180 with y 8, 12,
    // 28 and 32.
    for (const qreal y : {0.2 * h, 0.3 * h, 0.7 * h, 0.8 * h})
        for (const qreal x : {0.5 * h, w - 0.5 * h})
            EXPECT_EQ(at(x, y), fill) << "at " << x << "," << y << " of " << w << "x" << h;
    AppTheme::instance().setThemeMode("system");
}

} // namespace

namespace {

TEST_F(DashboardTest, PicturesOfTheAccountStates)
{
    const struct {
        const char *name;
        bool signedIn;
        // Arrange runs before the dashboard opens, as it shapes what the backend will answer.
        // Check runs after the account has been read and may use the state and the root view.
        std::function<void()> arrange;
        std::function<void()> check;
    } cases[] = {
        {"signed-out", false,
         // No silent guest account either.
         [this] { backend.failRoute("POST", "/auth/register", 503); },
         [this] {
             EXPECT_FALSE(root->apiProvider()->isAuthenticated());
             EXPECT_FALSE(visible("dashboard-guest-banner"));
             EXPECT_EQ(state->standing().state(), "signedOut");
             EXPECT_EQ(state->standing().text(), texts().loginToContinue());
             EXPECT_EQ(state->standing().actionLabel(), texts().signIn());
         }},
        {"expired", true,
         [this] {
             (*member())["membership"]["expired_at"] = "2020-01-01T00:00:00Z";
             (*member())["membership"]["status"] = "expired";
             (*member())["user"]["expired_at"] = "2020-01-01T00:00:00Z";
         },
         [this] {
             EXPECT_TRUE(root->apiProvider()->membershipHolder().isMembershipExpired());
             EXPECT_EQ(state->standing().state(), "expired");
             EXPECT_EQ(state->standing().text(), texts().membershipExpiredRenew());
             EXPECT_EQ(state->standing().actionLabel(), texts().renewMembership());
         }},
        {"over-quota", true,
         [this] {
             Json &usage = (*member())["membership"]["usage"];
             usage["show_warning"] = true;
             usage["month_bytes"] = 101'000'000'000LL;
             usage["cap_bytes"] = 100'000'000'000LL;
             usage["over_quota"] = true;
         },
         [this] {
             EXPECT_TRUE(state->overQuota());
             EXPECT_TRUE(visible("dashboard-usage"));
             EXPECT_EQ(state->standing().state(), "overQuota");
             EXPECT_EQ(state->standing().title(), texts().monthlyUsageLimitTitle());
             // An exceeded quota has no action to offer, so the label is empty, and the loop below
             // then expects the card's button to be hidden.
             EXPECT_TRUE(state->standing().actionLabel().isEmpty());
         }},
        {"active", true, [] {},
         [this] {
             EXPECT_EQ(state->standing().state(), "active");
             // Only the beginning is fixed here; what follows the dot is left open.
             EXPECT_TRUE(state->standing().text().startsWith(texts().active() + " · "));
             EXPECT_TRUE(state->standing().actionLabel().isEmpty());
         }},
    };
    // Numbers the preference files. Two themes, two sizes and four cases make 16 runs, each with a
    // file of its own, so no stored token or setting carries over.
    int run = 0;
    for (const char *mode : {"light", "dark"}) {
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + mode);
                // A fresh session each time: no token or user of the case before.
                prefs = std::shared_ptr<PreferencesStore>(
                    awaitTask(PreferencesStore::open(dir.filePath(QStringLiteral("prefs-%1.ini").arg(++run)))));
                secrets = std::make_shared<MemorySessionSecrets>();
                AppRouter::resetForTests();
                service.reset();
                // Here the backend's records are reset as well as its knobs, because the expired
                // and over-quota cases write into the member record and come round again for each
                // theme and size. It must happen before arrange, or it would undo the case's own
                // edits.
                backend.resetState();
                backend.clearKnobs();
                c.arrange();
                AppTheme::instance().setThemeMode(mode);
                ASSERT_TRUE(openDashboard(size.width(), size.height(), c.signedIn));
                // Done after opening, because the store belongs to the root view that was just
                // created.
                root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                         : LocalStore::ThemeMode::Light);
                if (c.signedIn)
                    refreshAccount();
                settle(300);
                EXPECT_TRUE(visible("connect-button"));
                c.check();
                EXPECT_TRUE(visible("dashboard-account-state"));
                // The button shows exactly when there is a label for it, so an empty button fails
                // here and so does a label without one.
                EXPECT_EQ(visible("dashboard-account-action"), !state->standing().actionLabel().isEmpty());
                savePicture("dashboard", c.name);
                // The screen's state goes down with the root view, so the pointer is cleared first
                // and cannot be used after that by mistake.
                state = nullptr;
                root.reset();
                window.reset();
                settle(20);
            }
        }
    }
    AppTheme::instance().setThemeMode("system");
}

} // namespace
