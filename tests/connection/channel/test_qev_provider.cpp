// The connection holder against a stand-in host: status words and the busy mark, the toggle's
// connect and disconnect paths, the status query's race rules, the rule-set refresh timing,
// and the split between status and log notifications.
#include <QSignalSpy>

#include "connection/channel/service_log_tail.h"
#include "connection/connection_test_kit.h"
#include "testkit/test_async.h"

namespace tv::test {
namespace {

using ProviderTest = ConnectionTest;

TEST_F(ProviderTest, WordsSetStatusBusyAndColour)
{
    struct Case {
        const char *word;
        bool busy;
        const char *colour;
        bool canToggle;
    };
    // STARTING and STOPPING are the passing words: they alone mark the holder busy and block the
    // toggle. The settled words free the toggle again, even after a failure.
    const Case cases[] = {
        {"STARTING", true, "#FF9800", false}, {"STARTED", false, "#4CAF50", true}, {"STOPPING", true, "#FF9800", false},
        {"STOPPED", false, "#F44336", true},  {"UNKNOWN", false, "#F44336", true}, {"INVALID", false, "#F44336", true},
    };
    auto &p = make();
    for (const Case &c : cases) {
        push(c.word);
        EXPECT_EQ(p.status(), c.word);
        EXPECT_EQ(p.isBusy(), c.busy) << c.word;
        EXPECT_EQ(p.statusColor(), c.colour) << c.word;
        EXPECT_EQ(p.canToggle(), c.canToggle) << c.word;
        EXPECT_EQ(p.connectionStatusLabel().isEmpty(), false);
    }
}

TEST_F(ProviderTest, ActionLabelFollowsStatusAndBusy)
{
    // The action label depends on status and busy together: STARTED while busy reads as
    // disconnecting, STOPPED while busy reads as connecting.
    auto &p = make();
    EXPECT_EQ(p.connectionActionLabel(), "Connect");
    push("STARTED");
    EXPECT_EQ(p.connectionActionLabel(), "Disconnect");
    EXPECT_EQ(p.connectionStatusLabel(), "Connected");
    // busy after a stop request that the host accepted: the word has not come yet
    awaitTask(p.toggle(nullptr, QString()));
    EXPECT_TRUE(p.isBusy());
    EXPECT_EQ(p.connectionActionLabel(), "Disconnecting...");
    push("STOPPED");
    awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
    EXPECT_EQ(p.connectionActionLabel(), "Connecting...");
    push("UNKNOWN");
    EXPECT_EQ(p.connectionStatusLabel(), "Disconnected");
}

TEST_F(ProviderTest, ConnectRefusals)
{
    struct Case {
        const char *name;
        bool checkAnswer;
        bool requestAnswer;
        QString config;
        bool startAnswer;
        int expectedStarts;
        bool busyAfter;
    };
    // Each row stops the connect path one step later. Permission is granted in the
    // empty-configuration row, so its zero starts come from the configuration alone. A refused
    // start is still sent once, but only an accepted one leaves the holder busy.
    const Case cases[] = {
        {"permission refused twice", false, false, "e30=", true, 0, false},
        {"empty configuration", true, true, "", true, 0, false},
        {"start refused", true, true, "e30=", false, 1, false},
        {"start accepted", true, true, "e30=", true, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.answer(kCore, "checkQevPermission", c.checkAnswer);
        host.answer(kCore, "requestQevPermission", c.requestAnswer);
        host.answer(kCore, "startQev", c.startAnswer);
        // The host is shared by all rows, so the counts start from zero for each one.
        host.clearCalls();
        auto &p = make();
        awaitTask(p.toggle(nullptr, c.config));
        EXPECT_EQ(host.callCount(kCore, "startQev"), c.expectedStarts);
        EXPECT_EQ(p.isBusy(), c.busyAfter);
        // Even an accepted start leaves the status alone, because no word has come yet.
        EXPECT_EQ(p.status(), "STOPPED");
        provider->dispose();
    }
}

TEST_F(ProviderTest, GrantedPermissionWaitsBeforeStarting)
{
    host.answer(kCore, "checkQevPermission", false);
    host.answer(kCore, "requestQevPermission", true);
    auto &p = make();
    auto run = p.toggle(nullptr, QStringLiteral("e30="));
    bool done = false;
    // Awaiting the toggle directly would stop the test before it could move the clock, so this
    // coroutine waits for it and raises a flag. It has no captures on purpose: the lambda object
    // is gone after this statement, while the task and the flag reference live on in the
    // coroutine's frame.
    auto finish = [](QCoro::Task<QevProvider::ToggleResult> t, bool &flag) -> QCoro::Task<void> {
        co_await std::move(t);
        flag = true;
    }(std::move(run), done);
    // Lets the permission steps run until the toggle rests on its timed wait.
    drain();
    EXPECT_EQ(host.callCount(kCore, "startQev"), 0);
    // The wait is 800 ms: nothing is sent at 799, and the next millisecond releases the single
    // start.
    advance(Millis(799));
    EXPECT_EQ(host.callCount(kCore, "startQev"), 0);
    advance(Millis(1));
    EXPECT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(host.callCount(kCore, "startQev"), 1);
    EXPECT_TRUE(p.isBusy());
    push("STARTING");
    EXPECT_TRUE(p.isBusy());
    push("STARTED");
    EXPECT_FALSE(p.isBusy());
}

TEST_F(ProviderTest, ToggleSendsNothingInPassingOrUnknownStates)
{
    auto &p = make();
    push("STARTING");
    // Created after the word, so it counts only what the toggle itself would announce.
    QSignalSpy changes(&p, &QevProvider::changed);
    awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
    EXPECT_EQ(changes.count(), 0);
    push("UNKNOWN");
    awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
    EXPECT_FALSE(p.isBusy());
    EXPECT_EQ(host.callCount(kCore, "startQev") + host.callCount(kCore, "stopQev"), 0);
}

TEST_F(ProviderTest, StopRequestKeepsBusyUntilTheWordOrClearsOnRefusal)
{
    auto &p = make();
    push("STARTED");
    awaitTask(p.toggle(nullptr, QString()));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    EXPECT_TRUE(p.isBusy());
    // The passing word is busy in its own right, so there is no idle gap between the accepted stop
    // and STOPPED.
    push("STOPPING");
    EXPECT_TRUE(p.isBusy());
    push("STOPPED");
    EXPECT_FALSE(p.isBusy());

    push("STARTED");
    // No word will follow a refused stop, so the refusal itself must clear busy and leave the
    // status at STARTED.
    host.answer(kCore, "stopQev", false);
    awaitTask(p.toggle(nullptr, QString()));
    EXPECT_FALSE(p.isBusy());
    EXPECT_EQ(p.status(), "STARTED");
}

// A word that comes while a start is in flight (an older stop's, say) does not end the toggle:
// no second start goes out; busy then follows the answer and whether the host already acted.
TEST_F(ProviderTest, WordsDuringAStartInFlightKeepTheToggleSerialised)
{
    for (const char *during : {"STOPPED", "STARTED"}) {
        SCOPED_TRACE(during);
        host.clearCalls();
        // Keeps the host's answer back, so the start stays in flight until the test calls
        // success().
        std::optional<MethodResult> pending;
        host.handle(kCore, "startQev", [&](const MethodCall &, MethodResult r) { pending = std::move(r); });
        auto &p = make();
        auto first = p.toggle(nullptr, QStringLiteral("e30="));
        drain();
        ASSERT_TRUE(pending);
        // Either word would normally end busy; here the unanswered start must hold it.
        push(during);
        EXPECT_TRUE(p.isBusy());
        EXPECT_FALSE(p.canToggle());
        // The second toggle finishes without a request, so the count below stays at one.
        awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
        EXPECT_EQ(host.callCount(kCore, "startQev"), 1);
        pending->success(true);
        const auto result = awaitTask(std::move(first));
        EXPECT_EQ(result.outcome, QevProvider::ToggleOutcome::Sent);
        // A stop's word says nothing of this start: still waiting. A start's word already came.
        EXPECT_EQ(p.isBusy(), std::string(during) == "STOPPED");
        p.dispose();
    }
}

// An accepted request that no word ever answers: within the bound the holder asks the host for
// the state and takes it, so the control is not left busy for good.
TEST_F(ProviderTest, AnAcceptedRequestWithoutAWordIsSettledByTheHostsState)
{
    auto &p = make();
    awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
    ASSERT_TRUE(p.isBusy());
    // One millisecond short of the bound the holder still waits; on the bound it asks the host and
    // takes STOPPED.
    advance(QevProvider::kSilentRequestBound - Millis(1));
    EXPECT_TRUE(p.isBusy());
    advance(Millis(1));
    EXPECT_FALSE(p.isBusy());
    EXPECT_TRUE(p.canToggle());
    EXPECT_EQ(p.status(), "STOPPED");
    // A word in time cancels the question.
    awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
    // Counted after the second toggle, so the start-up query and the one at the earlier bound are
    // already included.
    const int queries = host.callCount(kCore, "getQevStatus");
    push("STARTING");
    advance(QevProvider::kSilentRequestBound);
    EXPECT_EQ(host.callCount(kCore, "getQevStatus"), queries);
    EXPECT_EQ(p.status(), "STARTING");
}

// A refused start carries the host's reason.
TEST_F(ProviderTest, ARefusedStartSaysWhy)
{
    // Of the code and the message, only the message becomes the result's reason.
    host.fail(kCore, "startQev", "START_ERROR", "The VPN service is not running");
    auto &p = make();
    const auto result = awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
    EXPECT_EQ(result.outcome, QevProvider::ToggleOutcome::Refused);
    EXPECT_EQ(result.reason, "The VPN service is not running");
    EXPECT_FALSE(p.isBusy());
}

TEST_F(ProviderTest, StatusQueryIsDroppedWhileBusyOrAfterAWord)
{
    std::optional<MethodResult> pending;
    host.handle(kCore, "getQevStatus", [&](const MethodCall &, MethodResult r) { pending = r; });
    auto &p = make();
    // Shows that make() alone has already sent the start-up query.
    ASSERT_TRUE(pending);
    push("STARTING"); // a word arrives while the start-up query waits
    // This answer is older than the word STARTING, so taking it would move the status backwards.
    pending->success("STOPPED");
    drain();
    EXPECT_EQ(p.status(), "STARTING");

    push("STARTED");
    awaitTask(p.toggle(nullptr, QString())); // busy with a stop
    // Emptied so that the later assertion proves a new query went out: being busy drops the
    // answer, not the question.
    pending.reset();
    auto query = p.refreshStatus();
    drain();
    ASSERT_TRUE(pending);
    pending->success("STOPPED");
    awaitTask(std::move(query));
    EXPECT_EQ(p.status(), "STARTED");
    EXPECT_TRUE(p.isBusy());
}

TEST_F(ProviderTest, RunningAtStartRefreshesRuleSetsOnceAfterTenMinutes)
{
    // The running state comes from the query and not from a word, and must still schedule the
    // refresh.
    host.answer(kCore, "getQevStatus", "STARTED");
    auto &p = make();
    EXPECT_EQ(p.status(), "STARTED");
    EXPECT_TRUE(p.isRuleSetRefreshScheduled());
    advance(Millis(300'000));
    push("STARTED"); // a repeated word keeps the running timer
    // 300,000 + 299,999 + 1 makes 600,000 ms from the start. Had the repeated word restarted the
    // timer, the run would come only at 900,000.
    advance(Millis(299'999));
    EXPECT_EQ(ruleSetRuns, 0);
    advance(Millis(1));
    EXPECT_EQ(ruleSetRuns, 1);
    // Two further full periods bring no second run.
    advance(Millis(1'200'000));
    EXPECT_EQ(ruleSetRuns, 1);
}

TEST_F(ProviderTest, LeavingStartedCancelsTheRuleSetRefresh)
{
    auto &p = make();
    push("STARTED");
    advance(Millis(100'000));
    push("STOPPING");
    EXPECT_FALSE(p.isRuleSetRefreshScheduled());
    // A full period passes after the cancel, so a timer left running would show here.
    advance(Millis(600'000));
    EXPECT_EQ(ruleSetRuns, 0);
}

TEST_F(ProviderTest, AStatusStreamErrorLeavesAnInvalidIdleTunnel)
{
    auto &p = make();
    push("STARTED");
    awaitTask(p.toggle(nullptr, QString())); // the stop is handed over: busy until a word
    ASSERT_TRUE(p.isBusy());
    QSignalSpy status(&p, &QevProvider::changed);
    emit channel->statusError(QStringLiteral("stream broke"));
    // The new status and the cleared busy mark arrive in one notification.
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(p.status(), "INVALID");
    EXPECT_FALSE(p.isBusy());
    EXPECT_TRUE(p.canToggle());
    EXPECT_FALSE(p.isRuleSetRefreshScheduled());
    advance(Millis(600'000));
    EXPECT_EQ(ruleSetRuns, 0);
    // A disposed holder must ignore the channel, which outlives it here, so the count stays at
    // one.
    p.dispose();
    emit channel->statusError(QStringLiteral("after the end"));
    EXPECT_EQ(status.count(), 1);
}

TEST_F(ProviderTest, SetGlobalRouteAsksOnlyWhileStarted)
{
    auto &p = make();
    EXPECT_FALSE(awaitTask(p.setGlobalRoute(true)));
    EXPECT_EQ(host.callCount(kCore, "selectOutbound"), 0);
    push("STARTED");
    EXPECT_FALSE(awaitTask(p.setGlobalRoute(true))); // this host has no such method
    // Both calls return false; only this count tells a request the host did not fulfil from one
    // that was not sent.
    ASSERT_EQ(host.callCount(kCore, "selectOutbound"), 1);
}

TEST_F(ProviderTest, LogChangesDoNotNotifyStatusListeners)
{
    auto &p = make();
    QSignalSpy status(&p, &QevProvider::changed);
    QSignalSpy logs(&p, &QevProvider::logsChanged);
    p.logTail().appendText(QStringLiteral("one\ntwo\n"));
    // Two lines added in one piece give one notification.
    EXPECT_EQ(logs.count(), 1);
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(p.logLines(), (QStringList{"one", "two"}));
}

TEST_F(ProviderTest, DisposeIgnoresLaterWordsAndClosesTheStream)
{
    auto &p = make();
    p.dispose();
    push("STARTED");
    EXPECT_EQ(p.status(), "STOPPED");
    EXPECT_TRUE(channel->isStatusStreamClosed());
    // The status is STOPPED and the configuration is not empty, so only the disposal keeps the
    // start from going out.
    awaitTask(p.toggle(nullptr, QStringLiteral("e30=")));
    EXPECT_EQ(host.callCount(kCore, "startQev"), 0);
}

} // namespace
} // namespace tv::test
