#pragma once
// A point in time with microsecond precision, flagged UTC or local (local keeps the system's
// time zone for its text form). Models, caches and preferences all use it.
#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

namespace tv {

class Instant {
public:
    constexpr Instant() = default;

    static constexpr Instant fromMicrosSinceEpoch(std::int64_t us, bool utc) { return Instant(us, utc); }
    static constexpr Instant fromMillisSinceEpoch(std::int64_t ms, bool utc) { return Instant(ms * 1000, utc); }

    // Current time from the process clock, in UTC or local form.
    static Instant nowUtc();
    static Instant nowLocal();

    // The ISO 8601 reader shared by every model: throws FormatException for a text that does not
    // match, or a date out of range. A text without zone is read in the system's time zone.
    static Instant parseIso8601(std::string_view text);
    static Instant parseIso8601(const QString &text) { return parseIso8601(std::string_view(text.toStdString())); }
    // A literal would otherwise match both overloads above.
    static Instant parseIso8601(const char *text) { return parseIso8601(std::string_view(text)); }

    std::int64_t microsSinceEpoch() const { return m_us; }
    std::int64_t millisSinceEpoch() const; // floor division
    bool isUtc() const { return m_utc; }
    Instant toUtc() const { return Instant(m_us, true); }
    Instant toLocal() const { return Instant(m_us, false); }

    // "YYYY-MM-DDTHH:MM:SS.mmm[uuu]" followed by "Z" for UTC values (local values: local fields,
    // no suffix); the microsecond digits only when they are not zero.
    std::string toIso8601() const;
    QString toIso8601String() const { return QString::fromStdString(toIso8601()); }

    Instant addMicros(std::int64_t us) const { return Instant(m_us + us, m_utc); }
    Instant addMillis(std::int64_t ms) const { return Instant(m_us + ms * 1000, m_utc); }

    // Ordering is by instant, whatever the flag; == also compares the flag (isSameMoment does not).
    friend bool operator==(const Instant &a, const Instant &b) { return a.m_us == b.m_us && a.m_utc == b.m_utc; }
    friend bool isSameMoment(const Instant &a, const Instant &b) { return a.m_us == b.m_us; }
    friend bool operator<(const Instant &a, const Instant &b) { return a.m_us < b.m_us; }
    friend bool operator>(const Instant &a, const Instant &b) { return a.m_us > b.m_us; }

private:
    constexpr Instant(std::int64_t us, bool utc) : m_us(us), m_utc(utc) {}
    std::int64_t m_us = 0;
    bool m_utc = true;
};

} // namespace tv
