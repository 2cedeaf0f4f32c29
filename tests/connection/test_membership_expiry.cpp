// Expiry texts and the disconnect of a tunnel left up past the membership's expiry, against a
// real connection holder fed by a stand-in host, on the virtual clock.
#include "connection/expiry_disconnect.h"
#include "session/membership_expiry.h"
#include "connection_test_kit.h"
#include "support/test_async.h"

namespace tv::test {
namespace {

// Accepted texts are compared in their printed UTC form. Midnight at +08:00 becomes 16:00 on the
// day before, and midnight at -05 becomes 05:00 on the same day. Nine fraction digits are cut to
// six, not rounded: .123456789 gives .123456.
TEST(ExpiryText, ParsesAsUtcWhenNoZoneIsGiven)
{
    struct Case {
        const char *text;
        // Empty where the text must not be read as an expiry at all.
        std::optional<const char *> utc;
    };
    const Case cases[] = {
        {"2030-01-01T00:00:00", "2030-01-01T00:00:00.000Z"},
        {"2030-01-01T00:00:00+08:00", "2029-12-31T16:00:00.000Z"},
        {"2030-01-01", "2030-01-01T00:00:00.000Z"},
        {" 2030-01-01 12:30:00.250 ", "2030-01-01T12:30:00.250Z"},
        {"2030-01-01T12:30:00Z", "2030-01-01T12:30:00.000Z"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"tomorrow", std::nullopt},
        {"2030-02-30T00:00:00", std::nullopt},
        // A space before the offset, and the compact forms, are expiries too.
        {"2030-01-01 00:00:00 +08:00", "2029-12-31T16:00:00.000Z"},
        {"2030-01-01T00:00:00 Z", "2030-01-01T00:00:00.000Z"},
        {"2030-01-01T00:00:00+0800", "2029-12-31T16:00:00.000Z"},
        {"2030-01-01T00:00:00-05", "2030-01-01T05:00:00.000Z"},
        {"20300101T000000Z", "2030-01-01T00:00:00.000Z"},
        {"20300101T0000+0100", "2029-12-31T23:00:00.000Z"},
        {"20300101", "2030-01-01T00:00:00.000Z"},
        {"2030-01-01T12:30", "2030-01-01T12:30:00.000Z"},
        {"2030-01-01T12:30:00.123456789Z", "2030-01-01T12:30:00.123456Z"},
        // Still not expiries: mixed forms, a zone without a time, offsets and times out of range.
        {"2030-0101T00:00:00Z", std::nullopt},
        {"2030-01-01T0000:00Z", std::nullopt},
        {"2030-01-01Z", std::nullopt},
        {"2030-01-01T00:00:00+2500", std::nullopt},
        {"2030-01-01T24:30:00Z", std::nullopt},
        {"2030-01-01T00:00:00 +08:00 x", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto at = parseExpiryUtc(QString::fromUtf8(c.text));
        // Fatal on a mismatch, because the line below reads c.utc, which must hold a value
        // whenever the parse gave one.
        ASSERT_EQ(at.has_value(), c.utc.has_value()) << c.text;
        if (at) {
            EXPECT_EQ(at->toIso8601String(), *c.utc) << c.text;
        }
    }
    EXPECT_FALSE(parseExpiryUtc(std::nullopt));
}

// At the exact instant the membership still holds; one millisecond later it has expired. A text
// that cannot be parsed never counts as expired.
TEST(ExpiryText, ExpiredOnlyStrictlyAfterTheInstant)
{
    VirtualClock clock(Instant::parseIso8601("2030-01-01T00:00:00Z"));
    // The clock is installed for the whole process but lives on this stack, so the last line has
    // to remove it. The checks between are non-fatal, so that line is reached even when one fails.
    Clock::setInstance(&clock);
    EXPECT_FALSE(isExpiredAt(QStringLiteral("2030-01-01T00:00:00")));
    EXPECT_FALSE(isExpiredAt(QStringLiteral("garbage")));
    clock.setWallTime(Instant::parseIso8601("2030-01-01T00:00:00.001Z"));
    EXPECT_TRUE(isExpiredAt(QStringLiteral("2030-01-01T00:00:00")));
    EXPECT_FALSE(isConnectedPastExpiry(QStringLiteral("2030-01-01"), "STOPPED"));
    EXPECT_TRUE(isConnectedPastExpiry(QStringLiteral("2030-01-01"), "STARTED"));
    // Blank text counts as empty, yet the chosen text comes back with its own spaces.
    EXPECT_EQ(firstNonEmpty(QStringLiteral("  "), QStringLiteral(" b ")), QStringLiteral(" b "));
    EXPECT_FALSE(firstNonEmpty(std::nullopt, QString()));
    Clock::setInstance(nullptr);
}

class ExpiryDisconnectTest : public ConnectionTest {
protected:
    void SetUp() override
    {
        ConnectionTest::SetUp();
        // Seven months past the fixture's expiry of 2030-06-01, so a connected tunnel is overdue
        // from the start.
        clock.setWallTime(Instant::parseIso8601("2031-01-01T00:00:00Z"));
    }
    ExpiryDisconnect &makeDisconnect()
    {
        make();
        ExpiryDisconnect::Hooks hooks;
        // Read anew at each call, so a test can renew the membership by assigning to expiry.
        hooks.expiryText = [this] { return expiry; };
        hooks.warningText = [] { return std::optional<QString>(QStringLiteral("expired, disconnected")); };
        hooks.warn = [this](const QString &) { ++warnings; };
        // Counts the request and returns no task, so there is nothing to wait for.
        hooks.refreshMembership = [this]() -> std::optional<QCoro::Task<void>> {
            ++refreshes;
            return std::nullopt;
        };
        disconnect = std::make_unique<ExpiryDisconnect>(provider.get(), hooks);
        return *disconnect;
    }
    void TearDown() override
    {
        // Holds a plain pointer to the provider, so it goes before the base class takes its own
        // parts down.
        disconnect.reset();
        ConnectionTest::TearDown();
    }

    std::optional<QString> expiry = QStringLiteral("2030-06-01T00:00:00");
    std::unique_ptr<ExpiryDisconnect> disconnect;
    int warnings = 0;
    int refreshes = 0;
};

// The stop is requested at once, but the warning and the refresh are checked only after the host
// has reported STOPPED. A later stop on the same expiry is still made, with the count of warnings
// staying at 1.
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
    EXPECT_EQ(warnings, 1);
}

TEST_F(ExpiryDisconnectTest, AnUnconfirmedStopIsRetriedByTheNextCheckWithoutWarning)
{
    auto &d = makeDisconnect();
    push("STARTED");
    d.check();
    drain();
    // The wait for the host's confirmation lasts 2000 ms: still running at 1999, given up one
    // millisecond later, and without a warning.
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
    // The new expiry lies a year after the fixture's clock, so the next check finds a valid
    // membership and clears the mark of the shown warning. That is what allows the second warning
    // below.
    expiry = QStringLiteral("2032-01-01T00:00:00Z"); // renewed
    d.check();
    EXPECT_FALSE(d.warningShown());
    // Five months past the renewed expiry, so the tunnel is overdue once more.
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
    d.startChecks(nullptr);
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 0); // the first check: not connected
    push("STARTED");
    // One millisecond short of the minute nothing has happened, so neither the STARTED report nor
    // an earlier timer triggers a check. The next millisecond completes 60,000.
    advance(Millis(59'999));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 0);
    advance(Millis(1));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    push("STOPPED");
    advance(Millis(100));
    EXPECT_EQ(warnings, 1);

    push("STARTED");
    // Going to the background does not check; only the return to the foreground does, without
    // waiting for the minute.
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
    // Two full minutes and a return to the foreground pass while the tunnel is overdue. The count
    // stays at 2, so both triggers are off.
    advance(Millis(120'000));
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 2);
    EXPECT_FALSE(d.checksRunning());
}

} // namespace
} // namespace tv::test
