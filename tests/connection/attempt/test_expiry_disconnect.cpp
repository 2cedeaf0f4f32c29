// The disconnect of a tunnel left up past the membership's expiry, against a real connection
// holder fed by a stand-in host, on the virtual clock.
#include "connection/attempt/expiry_disconnect.h"
#include "connection/connection_test_kit.h"
#include "testkit/test_async.h"

namespace tv::test {
namespace {

// Runs the expiry check against a connection whose membership is already over. A check on a
// running tunnel asks the host to stop; once STOPPED has been pushed and 100 ms have passed, the
// warning and the refresh follow, and the fixture counts both. The expiry text is read anew
// through its hook, so a test renews the membership by assigning the field.
class ExpiryDisconnectTest : public ConnectionTest {
protected:
    void SetUp() override
    {
        ConnectionTest::SetUp();
        // Seven months after the expiry set below, so a check on a running tunnel finds the
        // membership over until a test renews it.
        clock.setWallTime(Instant::parseIso8601("2031-01-01T00:00:00Z"));
    }
    ExpiryDisconnect &makeDisconnect()
    {
        make();
        ExpiryDisconnect::Hooks hooks;
        hooks.expiryText = [this] { return expiry; };
        hooks.warningText = [] { return std::optional<QString>(QStringLiteral("expired, disconnected")); };
        hooks.warn = [this](const QString &) { ++warnings; };
        // The hook may return no task at all, which leaves nothing to await; the count is enough
        // to show the call.
        hooks.refreshMembership = [this]() -> std::optional<QCoro::Task<void>> {
            ++refreshes;
            return std::nullopt;
        };
        disconnect = std::make_unique<ExpiryDisconnect>(provider.get(), hooks);
        return *disconnect;
    }
    void TearDown() override
    {
        disconnect.reset();
        ConnectionTest::TearDown();
    }

    // Written without a zone mark, unlike the renewed date in a later test, so both forms of the
    // text are covered.
    std::optional<QString> expiry = QStringLiteral("2030-06-01T00:00:00");
    std::unique_ptr<ExpiryDisconnect> disconnect;
    int warnings = 0;
    int refreshes = 0;
};

TEST_F(ExpiryDisconnectTest, StopsOnceWarnsOnceAndRefreshes)
{
    auto &d = makeDisconnect();
    push("STARTED");
    d.check();
    d.check(); // a second trigger while the first runs
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    push("STOPPED");
    advance(Millis(100));
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(refreshes, 1);
    d.check(); // stopped now: nothing more
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);

    push("STARTED"); // connected again on the same expiry: stopped silently
    d.check();
    drain();
    push("STOPPED");
    advance(Millis(100));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 2);
    // The expiry is the same one the user was already told about, so the second stop adds no
    // warning.
    EXPECT_EQ(warnings, 1);
}

TEST_F(ExpiryDisconnectTest, AnUnconfirmedStopIsRetriedByTheNextCheckWithoutWarning)
{
    auto &d = makeDisconnect();
    push("STARTED");
    d.check();
    drain();
    // The wait for the stop ends at 2000 ms: still running at 1999, over one millisecond later.
    // With no confirmed stop there is no warning.
    advance(Millis(1999));
    EXPECT_TRUE(d.isRunning());
    advance(Millis(1));
    EXPECT_FALSE(d.isRunning());
    EXPECT_EQ(warnings, 0);
    push("STARTED"); // the host never stopped; settles the busy mark
    d.check();
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 2);
    // The second stop is not confirmed either: its wait gives up as the first did.
    advance(Millis(2000));
    EXPECT_FALSE(d.isRunning());
}

TEST_F(ExpiryDisconnectTest, NothingWhileStoppedAndARenewalLetsALaterExpiryWarnAgain)
{
    auto &d = makeDisconnect();
    d.check();
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 0);

    push("STARTED");
    d.check();
    drain();
    push("STOPPED");
    advance(Millis(100));
    ASSERT_TRUE(d.warningShown());
    expiry = QStringLiteral("2032-01-01T00:00:00Z"); // renewed
    // 2032-01-01 lies ahead of the clock's 2031-01-01, so this check clears the warning mark
    // although the tunnel is stopped. The next expiry can then warn again.
    d.check();
    EXPECT_FALSE(d.warningShown());
    clock.setWallTime(Instant::parseIso8601("2032-06-01T00:00:00Z"));
    push("STARTED");
    d.check();
    drain();
    push("STOPPED");
    advance(Millis(100));
    EXPECT_EQ(warnings, 2);
}

TEST_F(ExpiryDisconnectTest, ChecksRunEveryMinuteAndOnReturnToTheForegroundUntilStopped)
{
    auto &d = makeDisconnect();
    // No account holder is given, so only the minute timer and the app's return to the foreground
    // can trigger checks here.
    d.startChecks(nullptr);
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 0); // the first check: not connected
    push("STARTED");
    // Connecting does not trigger a check by itself: nothing happens at 59,999 ms, and the stop
    // comes with the tick at 60,000.
    advance(Millis(59'999));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 0);
    advance(Millis(1));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    push("STOPPED");
    advance(Millis(100));
    EXPECT_EQ(warnings, 1);

    push("STARTED");
    d.didChangeAppLifecycleState(Qt::ApplicationHidden);
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    d.didChangeAppLifecycleState(Qt::ApplicationActive);
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 2);
    push("STOPPED");
    advance(Millis(100));

    d.stopChecks();
    push("STARTED");
    d.didChangeAppLifecycleState(Qt::ApplicationActive);
    // Two full minutes with an expired membership and a running tunnel: one surviving timer or
    // lifecycle trigger would raise the count above 2.
    advance(Millis(120'000));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 2);
    EXPECT_FALSE(d.checksRunning());
}

} // namespace
} // namespace tv::test
