// The membership's expiry texts: read as UTC when they name no zone, expired only strictly after
// their instant.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "session/membership_expiry.h"

namespace tv::test {
namespace {

// Checks expiry parsing as a table of texts against the normalised instant, then moves a virtual
// clock across one expiry to check the yes/no helpers built on such texts. The first test needs no
// clock; the second swaps the process-wide one and must put it back before it ends.
TEST(ExpiryText, ParsesAsUtcWhenNoZoneIsGiven)
{
    struct Case {
        const char *text;
        // Empty means the text must be rejected.
        std::optional<const char *> utc;
    };
    // An offset is subtracted to reach UTC: midnight at +08:00 is 16:00 the day before, and at -05
    // it is 05:00. Digits past microseconds are cut, not rounded: .123456789 gives .123456.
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
        // Fatal, because a mismatch would let the dereference of c.utc below run on an empty
        // optional.
        ASSERT_EQ(at.has_value(), c.utc.has_value()) << c.text;
        if (at) {
            EXPECT_EQ(at->toIso8601String(), *c.utc) << c.text;
        }
    }
    EXPECT_FALSE(parseExpiryUtc(std::nullopt));
}

TEST(ExpiryText, ExpiredOnlyStrictlyAfterTheInstant)
{
    VirtualClock clock(Instant::parseIso8601("2030-01-01T00:00:00Z"));
    Clock::setInstance(&clock);
    EXPECT_FALSE(isExpiredAt(QStringLiteral("2030-01-01T00:00:00")));
    // Text that does not parse counts as not expired.
    EXPECT_FALSE(isExpiredAt(QStringLiteral("garbage")));
    // One millisecond past the expiry is enough to flip the answer.
    clock.setWallTime(Instant::parseIso8601("2030-01-01T00:00:00.001Z"));
    EXPECT_TRUE(isExpiredAt(QStringLiteral("2030-01-01T00:00:00")));
    // The expiry has passed in both calls, so the tunnel status alone decides.
    EXPECT_FALSE(isConnectedPastExpiry(QStringLiteral("2030-01-01"), apphost::TunnelStatus::Stopped));
    EXPECT_TRUE(isConnectedPastExpiry(QStringLiteral("2030-01-01"), apphost::TunnelStatus::Started));
    // Blank text is skipped as empty, yet the chosen text keeps its own spaces.
    EXPECT_EQ(firstNonEmpty(QStringLiteral("  "), QStringLiteral(" b ")), QStringLiteral(" b "));
    EXPECT_FALSE(firstNonEmpty(std::nullopt, QString()));
    // The clock is a local, so it is uninstalled before it goes out of scope; a fatal assertion
    // above would skip this.
    Clock::setInstance(nullptr);
}

} // namespace
} // namespace tv::test
