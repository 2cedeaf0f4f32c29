// The connect tap against a real connection holder fed by a stand-in host: each refusal, the
// start, the 5 s watchdog's save or retry with a fresh configuration, and the retry giving up,
// on the virtual clock.
#include "connection/attempt/connect_flow.h"
#include "connection/channel/service_log_tail.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/connection_test_kit.h"
#include "testkit/test_async.h"

namespace tv::test {
namespace {

using Notice = ConnectFlow::Notice;

// The name goes into the log level, so configurations made with different names encode differently
// and a test can tell which one was saved or started by comparing strings. withCache adds an
// enabled cache_file entry, the part that a retry is expected to switch off.
QString config(const char *name, bool withCache = false)
{
    Json c = {{"log", {{"level", name}}}};
    if (withCache)
        c["experimental"] = {{"cache_file", {{"enabled", true}, {"path", "cache.db"}}}};
    return encodeTunnelConfig(c);
}

// The account and hook callbacks read the fixture's fields when they are called, not when the flow
// is built, so a test can change an answer between two steps. The tests share one order:
// makeFlow(), tap(), words pushed from the host, then the clock moved past the watchdog. Results
// are read from the recorded notices, paths and saved configurations, and from the calls the host
// received.
class ConnectFlowTest : public ConnectionTest {
protected:
    ConnectFlow &makeFlow(bool withAccount = true)
    {
        make();
        ConnectFlow::Account a;
        a.isAuthenticated = [this] { return signedIn; };
        a.isMember = [this] { return member; };
        a.isMembershipExpired = [this] { return membershipExpired; };
        a.isCachedMembershipExpired = [this] { return cachedExpired; };
        a.expiryText = [this] { return expiry; };
        // The count goes up before the throw, so a failed refresh still shows as tried. As this is
        // a coroutine, the exception is kept in the task and reaches the flow where it awaits the
        // refresh, not at the call.
        a.refreshMembership = [this]() -> QCoro::Task<void> {
            ++refreshes;
            if (refreshThrows)
                throw std::runtime_error("offline");
            if (renewedExpiry)
                expiry = renewedExpiry;
            co_return;
        };
        a.getConnectionConfig = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> copy = stored; // co_return of a member would move it out
            co_return copy;
        };
        a.fetchUnstoredConfig = [this]() -> QCoro::Task<std::optional<QString>> {
            ++fetches;
            // StillStoppedRetriesOnceWithTheCacheFileOff reads fresh again after the fetch, so the
            // member must keep its value.
            std::optional<QString> copy = fresh;
            co_return copy;
        };
        a.saveConnectionConfig = [this](QString c) -> QCoro::Task<void> {
            saved.push_back(c);
            co_return;
        };
        ConnectFlow::Hooks h;
        h.hasNetwork = [this]() -> QCoro::Task<bool> { co_return online; };
        h.globalRoute = [] { return true; };
        h.zone = [] { return std::optional<QString>(QStringLiteral("JP")); };
        // Gives the configuration back unchanged and ignores route and zone, so whatever differs
        // at the host was changed by the flow itself.
        h.prepare = [this](QString c, bool, std::optional<QString>) -> QCoro::Task<QString> {
            prepared.push_back(c);
            co_return c;
        };
        // Paths are kept apart from notices and only when one is given, so an empty list means
        // that no notice named a page to open.
        h.notify = [this](Notice n, std::optional<QString> path) {
            notices.push_back(n);
            if (path)
                paths.push_back(*path);
        };
        h.view = [this]() -> QObject * { return &viewObject; };
        // Without an account the flow gets nullopt, not an account with empty callbacks; this is
        // the state behind AccountUnavailable.
        flow = std::make_unique<ConnectFlow>(provider.get(), withAccount ? std::optional(a) : std::nullopt, h);
        return *flow;
    }
    // The argument is the state the button shows at the tap: false asks for a connect, true for a
    // disconnect. The drain after the await lets queued work finish before the test looks at the
    // host.
    void tap(bool connected = false)
    {
        awaitTask(flow->onConnectPressed(connected));
        drain();
    }
    // Counts starts from 0, so 1 is the retry. The host receives plain JSON text, not the encoded
    // form, so it is parsed directly; assert the call count before asking for an index.
    Json startedWith(int i) const
    {
        return Json::parse(host.calls(kCore, "startQev").at(i).arguments["config"].get<std::string>());
    }
    void TearDown() override
    {
        // The flow was built on the provider's raw pointer, so it has to go before the base
        // fixture tears the connection down.
        flow.reset();
        ConnectionTest::TearDown();
    }

    bool online = true, signedIn = true, member = true, membershipExpired = false, cachedExpired = false;
    bool refreshThrows = false;
    std::optional<QString> expiry = QStringLiteral("2099-01-01T00:00:00Z");
    std::optional<QString> renewedExpiry;
    std::optional<QString> stored = config("first");
    std::optional<QString> fresh = config("fresh", true);
    int refreshes = 0, fetches = 0;
    std::vector<QString> saved, prepared, paths;
    std::vector<Notice> notices;
    QObject viewObject;
    std::unique_ptr<ConnectFlow> flow;
};

TEST_F(ConnectFlowTest, OfflineTapClearsTheLogAndAsksNothing)
{
    makeFlow();
    // A line left over from before the tap: the empty log below then shows that the tap clears it
    // even when it is refused at the network check.
    provider->logTail().appendText(QStringLiteral("old attempt\n"));
    online = false;
    tap();
    EXPECT_EQ(notices, std::vector<Notice>{Notice::NoNetwork});
    EXPECT_TRUE(provider->logLines().isEmpty());
    EXPECT_TRUE(prepared.empty());
}

TEST_F(ConnectFlowTest, GatesRefuseBeforeAnyStart)
{
    struct Case {
        const char *name;
        bool account, signedIn, member, expired;
        std::optional<QString> expiry;
        std::optional<QString> stored;
        Notice notice;
        std::optional<QString> path;
    };
    // Each row is stopped by one gate. The "no membership" row also sets membershipExpired and
    // still expects MembershipNeeded, while the expired row leaves that flag false and is refused
    // on its 2020 expiry text.
    const Case cases[] = {
        {"no account holder", false, true, true, false, std::nullopt, config("a"), Notice::AccountUnavailable, {}},
        {"signed out", true, false, true, false, std::nullopt, config("a"), Notice::SignInNeeded, "/profile?showLoginGuide=true"},
        {"expired after refresh", true, true, true, false, "2020-01-01T00:00:00Z", config("a"), Notice::MembershipExpired,
         "/shop"},
        {"no membership", true, true, false, true, std::nullopt, config("a"), Notice::MembershipNeeded, "/shop"},
        {"no configuration", true, true, true, false, std::nullopt, std::nullopt, Notice::ConfigurationUnavailable, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        paths.clear();
        signedIn = c.signedIn;
        member = c.member;
        membershipExpired = c.expired;
        expiry = c.expiry;
        stored = c.stored;
        makeFlow(c.account);
        tap();
        EXPECT_EQ(notices, std::vector<Notice>{c.notice});
        EXPECT_EQ(paths, c.path ? std::vector<QString>{*c.path} : std::vector<QString>{});
        // A refusal must leave no attempt open, or a later watchdog would act on a start that was
        // never made.
        EXPECT_FALSE(flow->connectRequested());
        EXPECT_FALSE(flow->awaitingStart());
        EXPECT_EQ(host.callCount(kCore, "startQev"), 0);
        provider->dispose();
    }
}

TEST_F(ConnectFlowTest, StartedWithinFiveSecondsSavesTheObtainedConfiguration)
{
    refreshThrows = true; // a failing refresh does not stop the connect
    // The same past date is refused in the gates test, where the refresh succeeds. Here the
    // refresh throws, so the old date is not held against the user and the start goes ahead.
    expiry = QStringLiteral("2020-01-01T00:00:00Z");
    makeFlow();
    tap();
    EXPECT_EQ(refreshes, 1);
    ASSERT_EQ(host.callCount(kCore, "startQev"), 1);
    EXPECT_TRUE(flow->awaitingStart());
    // The request is over once the host has taken the start; only awaitingStart() stays true,
    // until the watchdog has looked at the outcome.
    EXPECT_FALSE(flow->connectRequested());
    push("STARTING");
    push("STARTED");
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(saved, std::vector<QString>{config("first")});
    EXPECT_FALSE(flow->awaitingStart());
    EXPECT_EQ(fetches, 0);
}

TEST_F(ConnectFlowTest, StillStoppedRetriesOnceWithTheCacheFileOff)
{
    makeFlow();
    tap();
    push("STOPPED"); // the start failed on the host's side
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(fetches, 1);
    ASSERT_EQ(host.callCount(kCore, "startQev"), 2);
    // Only the enabled flag changes. The path is still there, so the entry is edited and not
    // removed.
    EXPECT_EQ(startedWith(1)["experimental"]["cache_file"]["enabled"], false);
    EXPECT_EQ(startedWith(1)["experimental"]["cache_file"]["path"], "cache.db");
    // The retry has a watchdog of its own, so a second full delay has to pass before its
    // configuration is saved.
    push("STARTED");
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(saved, std::vector<QString>{fresh.value()}); // as fetched, cache file untouched
    EXPECT_FALSE(flow->awaitingStart());
}

// A disconnect tapped before the first watchdog ends the attempt: the watchdog must not take the
// user's stop for a failed start and connect again. What had started is still saved.
TEST_F(ConnectFlowTest, ADisconnectBeforeTheWatchdogIsNotRetried)
{
    makeFlow();
    tap();
    push("STARTING");
    push("STARTED");
    advance(ConnectFlow::kWatchdogDelay / 2);
    tap(true);
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    push("STOPPING");
    push("STOPPED");
    // The disconnect came at 2.5 s, so this reaches 12.5 s: past the first watchdog at 5 s and
    // past the 10 s at which a retry's own watchdog would have run.
    advance(ConnectFlow::kWatchdogDelay * 2);
    EXPECT_EQ(host.callCount(kCore, "startQev"), 1);
    EXPECT_EQ(fetches, 0);
    EXPECT_FALSE(flow->awaitingStart());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(saved, std::vector<QString>{config("first")});
}

TEST_F(ConnectFlowTest, RetryGivesUpWithOneStartFailure)
{
    struct Case {
        const char *name;
        std::optional<QString> fresh;
        bool cachedExpired;
        int starts;
        Notice notice;
    };
    // starts covers both attempts. The retry reaches the host only with a fresh configuration and
    // an unexpired membership, hence 2 for the first row and 1 for the others.
    const Case cases[] = {
        {"retry not started", config("fresh"), false, 2, Notice::StartFailed},
        {"no fresh configuration", std::nullopt, false, 1, Notice::StartFailed},
        {"membership expired meanwhile", config("fresh"), true, 1, Notice::MembershipExpired},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        // The host is shared by all rows; without this the second row would count 2 + 1 = 3
        // starts.
        host.clearCalls();
        fresh = c.fresh;
        cachedExpired = c.cachedExpired;
        makeFlow();
        tap();
        push("STOPPED");
        advance(ConnectFlow::kWatchdogDelay);
        push("STOPPED");
        advance(ConnectFlow::kWatchdogDelay);
        // One delay more than the two attempts need, to show that giving up is final: no third
        // start and no second notice.
        advance(ConnectFlow::kWatchdogDelay);
        EXPECT_EQ(host.callCount(kCore, "startQev"), c.starts);
        EXPECT_EQ(notices, std::vector<Notice>{c.notice});
        EXPECT_FALSE(flow->awaitingStart());
        EXPECT_TRUE(saved.empty());
        provider->dispose();
    }
}

// Starts the host took that ended without running: the give-up says why, from the attempt's log.
TEST_F(ConnectFlowTest, AStartThatFellBackSaysWhyFromTheServiceLog)
{
    makeFlow();
    tap();
    push("STARTING");
    // Logged during the first attempt only. The reason is still found after the retry, so the
    // retry must not clear the log as a tap does; the time and the level mark are cut from the
    // text.
    provider->logTail().appendText(QStringLiteral("[12:00:00.000] [E] Tunnel stopped: No configuration found\n"));
    push("STOPPED");
    advance(ConnectFlow::kWatchdogDelay);
    ASSERT_EQ(host.callCount(kCore, "startQev"), 2);
    push("STARTING");
    push("STOPPED");
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(notices, std::vector<Notice>{Notice::StartFailed});
    EXPECT_EQ(flow->startFailureReason(), "Tunnel stopped: No configuration found");
}

// The holder's refusals come to the flow as one notice for the tap, whichever attempt meets them.
TEST_F(ConnectFlowTest, RefusalsOfBothAttemptsGiveOneNotice)
{
    host.fail(kCore, "startQev", "START_ERROR", "no service");
    makeFlow();
    tap();
    // The refusal is reported at once, before the watchdog, and the reason is the host's message,
    // not its START_ERROR code. The watchdog still retries, but the second refusal adds no notice.
    EXPECT_EQ(notices, std::vector<Notice>{Notice::StartFailed});
    EXPECT_EQ(flow->startFailureReason(), "no service");
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(host.callCount(kCore, "startQev"), 2);
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(notices, std::vector<Notice>{Notice::StartFailed});
    EXPECT_FALSE(flow->awaitingStart());
}

TEST_F(ConnectFlowTest, InvalidAfterFiveSecondsLeavesTheAttemptOpen)
{
    makeFlow();
    tap();
    // This word is neither a start nor a stop, so the watchdog does not fetch, report or close the
    // attempt.
    push("INVALID");
    advance(ConnectFlow::kWatchdogDelay);
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(flow->awaitingStart());
}

TEST(DisableCacheFile, SwitchesOnlyAnExistingCacheFileOff)
{
    const QString with = config("x", true);
    EXPECT_EQ(decodeTunnelConfig(disableCacheFile(with))["experimental"]["cache_file"]["enabled"], false);
    const QString without = config("x");
    // Text without a cache entry comes back exactly as given, and so does text that cannot be
    // decoded, so a caller can pass on the result without checking it.
    EXPECT_EQ(disableCacheFile(without), without);
    EXPECT_EQ(disableCacheFile(QStringLiteral("not base64 !")), QStringLiteral("not base64 !"));
}

} // namespace
} // namespace tv::test
