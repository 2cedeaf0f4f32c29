/*
 * Converts between ISO 8601 text and a count of microseconds since the epoch that carries a UTC or
 * local flag. Reading goes from text through Scanner into raw Fields, then range checks, then a
 * day count and seconds, and last a zone correction. Writing runs the calendar arithmetic
 * backwards. The stored count is UTC under either flag, so the system zone matters only when a
 * text has no zone or a local value is printed.
 */
#include "core/instant.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/clock.h"
#include "core/errors.h"

namespace tv {

namespace {

constexpr std::int64_t kUsPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// The representable range: 100,000,000 days either side of the epoch.
constexpr std::int64_t kMaxAbsUs = 8'640'000'000'000'000'000;

// C++ division truncates towards zero, but times before 1970 need rounding down. floorDiv(-1,
// 1000) has q = 0 and remainder -1, the signs differ, so the result is -1.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls last. For 1970-01-01 that gives y = 1969, era 4, yoe 369, doy 306 and doe 135080,
    // and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

constexpr Civil civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The leap days are taken out before dividing by 365, or the last day of a leap cycle would
    // spill into the next year. Day 0 has doe 135080, and (135080 - 92 + 3 - 0) / 365 gives 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must already be 1 to 12, since it indexes the table; parseIso8601 tests the month first and
// relies on short-circuit evaluation.
constexpr int daysInMonth(std::int64_t y, int m)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// The system zone's offset from UTC (seconds east) at a UTC instant. The C library follows
// TZ (after tzset), including daylight saving.
std::int64_t localOffsetAt(std::int64_t utcSeconds)
{
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return tm.tm_gmtoff;
}

// UTC seconds of a local wall-clock reading. A reading that occurs twice (clocks set back)
// takes the first occurrence; one inside a gap (clocks set forward) is read with the offset
// that was in force before the gap, so it lands after it.
std::int64_t localToUtcSeconds(std::int64_t localSeconds)
{
    // The reading is probed as if it were UTC. A full day to either side is more than a zone
    // offset, so the probes land on both sides of a nearby change.
    const std::int64_t before = localOffsetAt(localSeconds - kSecondsPerDay);
    const std::int64_t after = localOffsetAt(localSeconds + kSecondsPerDay);
    const std::int64_t withBefore = localSeconds - before;
    const std::int64_t withAfter = localSeconds - after;
    const bool beforeFits = localOffsetAt(withBefore) == before;
    const bool afterFits = localOffsetAt(withAfter) == after;
    if (beforeFits && afterFits)
        return std::min(withBefore, withAfter);
    if (afterFits)
        return withAfter;
    // Reached when only the earlier offset fits, or when neither does because the reading lies in
    // a gap. With -5 h before and -4 h after a change at 02:00, 02:30 becomes 07:30 UTC, which is
    // 03:30 on the new offset.
    return withBefore;
}

// ---- reader ----

enum class Zone { None, Utc, Offset };

// Raw pieces of one match. Parts missing from the text keep these defaults, so a bare date means
// midnight with no zone.
struct Fields {
    bool negativeYear = false;
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    bool hasTime = false;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t micros = 0;
    Zone zone = Zone::None;
    int offsetSign = 1;
    int offsetHours = 0;
    int offsetMinutes = 0;
};

// A cursor that does not own its text. take and digits move it only on success, and callers save a
// copy of the whole object to backtrack over several steps.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    bool peekDigit() const { return m_pos < m_text.size() && isDigit(m_text[m_pos]); }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<std::int64_t> digits(std::size_t count)
    {
        if (m_text.size() - m_pos < count)
            return std::nullopt;
        std::int64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (!isDigit(c))
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        return value;
    }
    std::optional<int> twoDigits()
    {
        const auto v = digits(2);
        return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
    }
    // A run of one or more digits; the value of its first six, scaled to microseconds.
    std::optional<std::int64_t> fraction()
    {
        if (!peekDigit())
            return std::nullopt;
        std::int64_t value = 0;
        int counted = 0;
        while (peekDigit()) {
            // Digits past the sixth are consumed but dropped, so the value is cut, not rounded:
            // "1234567" gives 123456, while "5" is padded to 500000.
            if (counted < 6) {
                value = value * 10 + (m_text[m_pos] - '0');
                ++counted;
            }
            ++m_pos;
        }
        for (; counted < 6; ++counted)
            value *= 10;
        return value;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Matches the whole text with a year of `yearDigits` digits; fields are not range-checked yet.
bool matchWithYearDigits(std::string_view text, std::size_t yearDigits, Fields &f)
{
    Scanner s(text);
    if (s.take('-'))
        f.negativeYear = true;
    else
        s.take('+');
    const auto year = s.digits(yearDigits);
    if (!year)
        return false;
    f.year = *year;
    s.take('-');
    const auto month = s.twoDigits();
    if (!month)
        return false;
    f.month = *month;
    s.take('-');
    const auto day = s.twoDigits();
    if (!day)
        return false;
    f.day = *day;
    if (s.atEnd())
        return true;

    if (!s.take('T') && !s.take(' '))
        return false;
    const auto hour = s.twoDigits();
    if (!hour)
        return false;
    f.hasTime = true;
    f.hour = *hour;
    // Each later field only after the one before it; ":" is optional before each.
    auto optionalField = [&s](int &out) {
        // Without the restore, "T10:" would lose its colon and match as a plain hour; put back,
        // the colon makes the match fail.
        Scanner saved = s;
        s.take(':');
        if (const auto v = s.twoDigits()) {
            out = *v;
            return true;
        }
        s = saved;
        return false;
    };
    if (optionalField(f.minute) && optionalField(f.second)) {
        Scanner saved = s;
        if (s.take('.') || s.take(',')) {
            if (const auto us = s.fraction())
                f.micros = *us;
            else
                s = saved;
        }
    }
    if (s.atEnd())
        return true;

    {
        Scanner saved = s;
        s.take(' ');
        if (s.take('Z') || s.take('z')) {
            f.zone = Zone::Utc;
            return s.atEnd();
        }
        // The optional space is accepted only before Z; restoring it makes a space before a
        // numeric offset fail below.
        s = saved;
    }
    if (s.take('+'))
        f.offsetSign = 1;
    else if (s.take('-'))
        f.offsetSign = -1;
    else
        return false;
    const auto offsetHours = s.twoDigits();
    if (!offsetHours)
        return false;
    f.zone = Zone::Offset;
    f.offsetHours = *offsetHours;
    optionalField(f.offsetMinutes);
    return s.atEnd();
}

[[noreturn]] void malformed(std::string_view text, const char *why)
{
    throw FormatException(std::string(why) + ": " + std::string(text));
}

} // namespace

Instant Instant::nowUtc() { return Clock::instance().now().toUtc(); }

Instant Instant::nowLocal() { return Clock::instance().now().toLocal(); }

Instant Instant::parseIso8601(std::string_view text)
{
    Fields f;
    bool matched = false;
    // Longest year first, as a greedy pattern would take it; compact dates need the fall-back.
    for (std::size_t yearDigits = 6; yearDigits >= 4 && !matched; --yearDigits) {
        // A failed attempt leaves partial fields behind, so each try starts from defaults.
        // "20240115" fails with six digits (202401, 15, no day) and with five (20240, 11, one
        // digit left), then matches as 2024, 01, 15.
        f = Fields{};
        matched = matchWithYearDigits(text, yearDigits, f);
    }
    if (!matched)
        malformed(text, "Invalid date format");

    const std::int64_t year = f.negativeYear ? -f.year : f.year;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(year, f.month))
        malformed(text, "Invalid date");
    // 24:00 is the end of the day, the next day's midnight.
    const bool endOfDay = f.hour == 24 && f.minute == 0 && f.second == 0 && f.micros == 0;
    // 24:00 passes here and needs no special case below: 24 * 3600 seconds carries into the next
    // day by itself.
    if ((f.hour > 23 && !endOfDay) || f.minute > 59 || f.second > 59)
        malformed(text, "Invalid time");
    if (f.zone == Zone::Offset && (f.offsetHours > 23 || f.offsetMinutes > 59))
        malformed(text, "Invalid time zone offset");

    // Seconds stay far inside int64 for six-digit years; the range check comes before scaling.
    std::int64_t seconds = daysFromCivil(year, f.month, f.day) * kSecondsPerDay + f.hour * 3600LL + f.minute * 60LL + f.second;
    // An offset east of UTC is subtracted: 10:00+02:00 becomes 08:00 UTC. The offset itself is not
    // kept; the result is flagged UTC.
    if (f.zone == Zone::Offset)
        seconds -= f.offsetSign * (f.offsetHours * 3600LL + f.offsetMinutes * 60LL);
    const bool utc = f.zone != Zone::None;
    constexpr std::int64_t kMaxAbsSeconds = kMaxAbsUs / kUsPerSecond;
    // A coarse check with a day to spare, because the local conversion may still move the value.
    // It keeps the multiplication by a million inside int64; the exact limit is tested after
    // scaling.
    if (seconds > kMaxAbsSeconds + kSecondsPerDay || seconds < -kMaxAbsSeconds - kSecondsPerDay)
        malformed(text, "Date out of range");
    if (!utc)
        seconds = localToUtcSeconds(seconds);
    const std::int64_t us = seconds * kUsPerSecond + f.micros;
    if (us > kMaxAbsUs || us < -kMaxAbsUs)
        malformed(text, "Date out of range");
    return Instant(us, utc);
}

std::int64_t Instant::millisSinceEpoch() const { return floorDiv(m_us, 1000); }

std::string Instant::toIso8601() const
{
    std::int64_t us = m_us;
    if (!m_utc)
        us += localOffsetAt(floorDiv(us, kUsPerSecond)) * kUsPerSecond;
    // Rounding down keeps inDay from 0 to just under a day even before the epoch: -1 gives day -1
    // and 86399999999, printed in UTC as 1969-12-31T23:59:59.999999Z.
    const std::int64_t days = floorDiv(us, kSecondsPerDay * kUsPerSecond);
    const std::int64_t inDay = us - days * kSecondsPerDay * kUsPerSecond;
    const Civil date = civilFromDays(days);
    const std::int64_t secondsInDay = inDay / kUsPerSecond;
    const int micros = static_cast<int>(inDay % kUsPerSecond);

    char year[24];
    if (date.year >= 0 && date.year <= 9999)
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
    else // expanded form: sign and at least six digits
        std::snprintf(year, sizeof year, "%c%06lld", date.year < 0 ? '-' : '+',
                      static_cast<long long>(date.year < 0 ? -date.year : date.year));

    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, date.month, date.day,
                          static_cast<int>(secondsInDay / 3600), static_cast<int>(secondsInDay / 60 % 60),
                          static_cast<int>(secondsInDay % 60), micros / 1000);
    if (micros % 1000 != 0)
        n += std::snprintf(buffer + n, sizeof buffer - n, "%03d", micros % 1000);
    // The Z overwrites the terminator, which does no harm because the string is built from the
    // length n.
    if (m_utc)
        buffer[n++] = 'Z';
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace tv
