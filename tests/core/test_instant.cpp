/*
 * Checks how Instant reads and writes ISO 8601 text, using tables that pair a text with an exact
 * count of microseconds since the epoch. The expected counts come from the C library through utcUs
 * and not from the code under test. Texts without a zone depend on local time, so the fixture puts
 * fixed zone rules into the process environment for the whole suite and restores the old setting
 * afterwards. An Instant also carries a UTC flag that counts in equality, so the cases check the
 * flag along with the moment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/instant.h"

using namespace tv;

namespace {

// Central European rules written out, so the cases do not depend on installed zone data:
// UTC+1, and UTC+2 from the last Sunday of March 02:00 to the last Sunday of October 03:00.
constexpr const char *kBerlinRules = "CET-1CEST,M3.5.0,M10.5.0/3";

class InstantTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *previous = std::getenv("TZ");
        // Copied before setenv, which may invalidate the pointer that getenv returned. The
        // optional keeps "not set" apart from "set to an empty text", and the two are restored
        // differently.
        s_previousTz = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("TZ", kBerlinRules, 1);
        // Makes the C library take up the changed variable; it has to follow each change of TZ.
        tzset();
    }
    static void TearDownTestSuite()
    {
        if (s_previousTz)
            setenv("TZ", s_previousTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static inline std::optional<std::string> s_previousTz;
};

// Microseconds since the epoch of a UTC reading.
std::int64_t utcUs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t us = 0)
{
    // The C structure counts years from 1900 and months from 0. Year 0 becomes -1900, which still
    // works because the fields are signed.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC whatever TZ says, so expected values don't shift with the
    // rules set above. The cast comes before the multiplication to keep the product in 64 bits.
    return static_cast<std::int64_t>(timegm(&tm)) * 1'000'000 + us;
}

// The flag is true for a text with any zone, not only "Z": an offset is used to find the moment,
// and the result is then a UTC instant.
struct ValidCase {
    const char *text;
    std::int64_t us;
    bool utc;
};

} // namespace

TEST_F(InstantTest, ReadsTheAcceptedForms)
{
    const std::int64_t base = utcUs(2024, 5, 1, 10); // 12:00 local (summer time)
    // Offsets are taken off the reading: 05:30 at -04:30 is 10:00 UTC. A bare date is local
    // midnight, so 2024-05-01 at UTC+2 is 22:00 UTC on April 30. Hour 24 is midnight of the next
    // day. Fraction digits after the sixth are cut off: .1234567 gives 123456 microseconds, and
    // .999999999 stays at 999999 instead of carrying into the next second.
    const std::vector<ValidCase> cases = {
        // zones
        {"2024-05-01T10:00:00Z", base, true},
        {"2024-05-01T10:00:00z", base, true},
        {"2024-05-01T10:00:00 Z", base, true},
        {"2024-05-01T12:00:00+02:00", base, true},
        {"2024-05-01T12:00:00+0200", base, true},
        {"2024-05-01T12:00:00+02", base, true},
        {"2024-05-01T05:30:00-04:30", base, true},
        {"2024-05-01T10:00:00-00:00", base, true},
        // without zone: local time
        {"2024-05-01T12:00:00", base, false},
        {"2024-05-01 12:00", base, false},
        {"2024-05-01T12", base, false},
        {"2024-05-01", utcUs(2024, 4, 30, 22), false},
        {"2024-01-15T12:00:00", utcUs(2024, 1, 15, 11), false}, // winter time, UTC+1
        // compact forms
        {"20240501T100000Z", base, true},
        {"20240501T1000Z", base, true},
        {"2024-0501T10:00:00Z", base, true},
        {"202405-01T10:00Z", utcUs(2024, 5, 1, 10), true},
        // fractions: 1 to 9 digits, "." or ",", only six digits count (no rounding)
        {"2024-05-01T10:00:00.1Z", base + 100000, true},
        {"2024-05-01T10:00:00.12Z", base + 120000, true},
        {"2024-05-01T10:00:00,123Z", base + 123000, true},
        {"2024-05-01T10:00:00.1234Z", base + 123400, true},
        {"2024-05-01T10:00:00.12345Z", base + 123450, true},
        {"2024-05-01T10:00:00.123456Z", base + 123456, true},
        {"2024-05-01T10:00:00.1234567Z", base + 123456, true},
        {"2024-05-01T10:00:00.12345678Z", base + 123456, true},
        {"2024-05-01T10:00:00.999999999Z", base + 999999, true},
        {"2024-05-01 10:00:00.1234567Z", base + 123456, true},
        // years
        {"+2024-05-01T10:00:00Z", base, true},
        {"002024-05-01T10:00:00Z", base, true},
        {"0000-01-01T00:00:00Z", utcUs(0, 1, 1), true},
        {"-0001-12-31T00:00:00Z", utcUs(-1, 12, 31), true},
        {"+275760-09-13T00:00:00Z", 8'640'000'000'000'000'000, true},
        {"2024-02-29T00:00:00Z", utcUs(2024, 2, 29), true},
        {"2024-05-01T24:00:00Z", utcUs(2024, 5, 2), true},
    };
    for (const ValidCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Catching the exception here turns a refused text into one reported failure and lets the
        // rest of the table run.
        try {
            const Instant t = Instant::parseIso8601(c.text);
            EXPECT_EQ(t.microsSinceEpoch(), c.us);
            EXPECT_EQ(t.isUtc(), c.utc);
        } catch (const FormatException &e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST_F(InstantTest, RejectsEverythingElse)
{
    // Many entries are one step away from an accepted form. Hour 24 is allowed only as 24:00:00,
    // so 24:00:01 fails; a blank may stand before "Z" but not before an offset; a small "z" is
    // read but a small "t" is not; digits must be ASCII. The upper end of the range is accepted in
    // the previous test and refused here 1 ms later.
    const std::vector<const char *> cases = {
        "",
        "2024",
        "2024-05",
        "24-05-01",
        "2024-5-01",
        "2024-05-1",
        "1234567-01-01",
        "2024-05-01T",
        "2024-05-01T1",
        "2024-05-01T10:0",
        "2024-05-01T10:00:0",
        "2024-05-01T10:00.5Z",   // a fraction needs seconds
        "2024-05-01T10:00:00.Z", // a separator without digits
        "2024-05-01Z",           // a zone needs a time
        "2024-05-01T10:00:00+8",
        "2024-05-01T10:00:00+08:0",
        "2024-05-01T10:00:00 +08:00",
        "2024-05-01T10:00:00ZZ",
        " 2024-05-01",
        "2024-05-01 ",
        "2024-05-01T10:00:00Z ",
        "2024/05/01",
        "2024-05-01t10:00",
        "2024-05-01T10:00:00+08:00Z",
        "２０２４-05-01",
        // out of range fields
        "2024-13-01",
        "2024-00-10",
        "2024-04-31",
        "2023-02-29",
        "2024-05-00",
        "2024-05-01T25:00",
        "2024-05-01T24:00:01",
        "2024-05-01T10:60",
        "2024-05-01T10:00:60",
        "2024-05-01T10:00:00+24:00",
        "2024-05-01T10:00:00+05:60",
        // outside the representable range
        "+275760-09-13T00:00:00.001Z",
        "-271822-01-01T00:00:00Z",
    };
    // The quotes in the message make leading and trailing blanks visible.
    for (const char *text : cases)
        EXPECT_THROW(Instant::parseIso8601(text), FormatException) << '"' << text << '"';
}

// A local reading can name no moment or two. In the March gap 02:30 is taken with the offset from
// before the change, UTC+1, giving 01:30 UTC, which clocks show as 03:30. In October 02:30 occurs
// at 00:30 and again at 01:30 UTC, and the earlier one is chosen.
TEST_F(InstantTest, LocalReadingsAcrossDaylightSavingChanges)
{
    // Clocks go forward on 2024-03-31 at 02:00 (01:00 UTC), back on 2024-10-27 at 03:00 (01:00 UTC).
    const std::vector<ValidCase> cases = {
        {"2024-03-31T01:59:59", utcUs(2024, 3, 31, 0, 59, 59), false},
        {"2024-03-31T03:00:00", utcUs(2024, 3, 31, 1), false},
        {"2024-03-31T02:30:00", utcUs(2024, 3, 31, 1, 30), false}, // in the gap: lands after it
        {"2024-10-27T01:59:59", utcUs(2024, 10, 26, 23, 59, 59), false},
        {"2024-10-27T02:30:00", utcUs(2024, 10, 27, 0, 30), false}, // twice: the first one
        {"2024-10-27T03:00:00", utcUs(2024, 10, 27, 2), false},
    };
    // The rows around each change fix its exact place: in March 01:59:59 and 03:00:00 are one
    // second apart, in October over two hours.
    for (const ValidCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Instant::parseIso8601(c.text).microsSinceEpoch(), c.us);
    }
}

TEST_F(InstantTest, WriterFormsAndRoundTrips)
{
    struct WriteCase {
        Instant instant;
        const char *text;
    };
    const std::int64_t base = utcUs(2024, 5, 1, 10);
    // The fraction has three digits when the microseconds are whole milliseconds and six
    // otherwise, so 123000 gives .123 and 1 gives .000001. Years from 0 to 9999 take four digits;
    // others get a sign and six. Local instants are written without a zone.
    const std::vector<WriteCase> cases = {
        {Instant::fromMicrosSinceEpoch(base, true), "2024-05-01T10:00:00.000Z"},
        {Instant::fromMicrosSinceEpoch(base + 123000, true), "2024-05-01T10:00:00.123Z"},
        {Instant::fromMicrosSinceEpoch(base + 123456, true), "2024-05-01T10:00:00.123456Z"},
        {Instant::fromMicrosSinceEpoch(base + 1, true), "2024-05-01T10:00:00.000001Z"},
        {Instant::fromMicrosSinceEpoch(base, false), "2024-05-01T12:00:00.000"},
        {Instant::fromMicrosSinceEpoch(utcUs(2024, 1, 15, 11), false), "2024-01-15T12:00:00.000"},
        {Instant::fromMicrosSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
        {Instant::fromMicrosSinceEpoch(utcUs(0, 1, 1), true), "0000-01-01T00:00:00.000Z"},
        {Instant::fromMicrosSinceEpoch(utcUs(9999, 12, 31, 23, 59, 59), true), "9999-12-31T23:59:59.000Z"},
        {Instant::fromMicrosSinceEpoch(utcUs(10000, 1, 1), true), "+010000-01-01T00:00:00.000Z"},
        {Instant::fromMicrosSinceEpoch(utcUs(-1, 6, 1), true), "-000001-06-01T00:00:00.000Z"},
        {Instant::fromMicrosSinceEpoch(8'640'000'000'000'000'000, true), "+275760-09-13T00:00:00.000Z"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.instant.toIso8601(), c.text);
        // Equality includes the UTC flag, so a text without a zone must come back as a local
        // instant. The local rows stay clear of the repeated October hour, where such a text names
        // only the first of two moments.
        EXPECT_EQ(Instant::parseIso8601(c.instant.toIso8601()), c.instant) << "round trip";
    }
    // Plain integer division would cut -1 / 1000 to 0 and move a moment before the epoch onto it;
    // rounding down gives -1. For positive values it drops the rest, so 1999 gives 1.
    EXPECT_EQ(Instant::fromMicrosSinceEpoch(-1, true).millisSinceEpoch(), -1) << "floor division";
    EXPECT_EQ(Instant::fromMicrosSinceEpoch(1999, true).millisSinceEpoch(), 1);
}

TEST_F(InstantTest, NowComesFromTheProcessClock)
{
    // The fixture handles only the time zone, so this test installs its own clock and must take it
    // out again at the end.
    VirtualClock clock(Instant::fromMillisSinceEpoch(1714557600000, true));
    Clock::setInstance(&clock);
    EXPECT_EQ(Instant::nowUtc(), Instant::fromMillisSinceEpoch(1714557600000, true));
    EXPECT_EQ(Instant::nowLocal(), Instant::fromMillisSinceEpoch(1714557600000, false));
    // The clock stands at 10:00 UTC, which the summer rules show as 12:00.
    EXPECT_EQ(Instant::nowLocal().toIso8601(), "2024-05-01T12:00:00.000");
    // Both readings are the same point in time, but they differ in the UTC flag: isSameMoment
    // ignores it, while == does not.
    EXPECT_TRUE(isSameMoment(Instant::nowLocal(), Instant::nowUtc()));
    EXPECT_FALSE(Instant::nowLocal() == Instant::nowUtc());
    Clock::setInstance(nullptr);
}
