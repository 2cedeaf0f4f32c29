#include "session/membership_expiry.h"

#include <QRegularExpression>

#include "core/errors.h"

namespace tv {
namespace {

// The expiry forms the backend and the stored copies use: extended ("2030-01-01T10:00:00+08:00")
// or compact ("20300101T100000+0800"), date and time by "T" or a space, seconds and fraction
// optional, and the zone ("Z" or an offset with or without its colon) optionally after a space.
// Each part keeps one form: a date with dashes has a time with colons.
const QRegularExpression &expiryPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(^(?:(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)re"
                       R"re(|(\d{4})(\d{2})(\d{2})(?:[Tt ](\d{2})(\d{2})(?:(\d{2})(?:[.,](\d+))?)?)?))re"
                       R"re((?:\x20?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?))?\z)re"));
    return re;
}

// The text as the one ISO 8601 form the reader takes, UTC when it names no zone; none when it is
// none of the forms above.
std::optional<QString> canonicalExpiry(const QString &t)
{
    const QRegularExpressionMatch m = expiryPattern().match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const int base = m.capturedLength(1) > 0 ? 1 : 8; // extended or compact captures
    const auto part = [&](int i) { return m.captured(base + i); };
    const bool hasTime = !part(3).isEmpty();
    const bool hasZone = m.capturedLength(15) > 0 || m.capturedLength(16) > 0;
    if (!hasTime && hasZone)
        return std::nullopt; // a zone belongs to a time
    QString out = part(0) + QLatin1Char('-') + part(1) + QLatin1Char('-') + part(2) + QLatin1Char('T');
    if (hasTime) {
        out += part(3) + QLatin1Char(':') + part(4) + QLatin1Char(':') + (part(5).isEmpty() ? QStringLiteral("00") : part(5));
        if (!part(6).isEmpty())
            out += QLatin1Char('.') + part(6).left(6); // the reader keeps microseconds
    } else {
        out += QStringLiteral("00:00:00");
    }
    if (m.capturedLength(16) > 0)
        out += m.captured(16) + m.captured(17) + QLatin1Char(':')
            + (m.captured(18).isEmpty() ? QStringLiteral("00") : m.captured(18));
    else
        out += QLatin1Char('Z'); // given as "Z", or zone-less and so UTC
    return out;
}

} // namespace

std::optional<Instant> parseExpiryUtc(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const std::optional<QString> canonical = canonicalExpiry(t);
    if (!canonical)
        return std::nullopt;
    try {
        return Instant::parseIso8601(*canonical).toUtc();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool isExpiredAt(const std::optional<QString> &text)
{
    const std::optional<Instant> at = parseExpiryUtc(text);
    return at && Clock::instance().now() > *at;
}

bool isConnectedPastExpiry(const std::optional<QString> &text, apphost::TunnelStatus status)
{
    return status == apphost::TunnelStatus::Started && isExpiredAt(text);
}

std::optional<QString> firstNonEmpty(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a && !a->trimmed().isEmpty())
        return a;
    if (b && !b->trimmed().isEmpty())
        return b;
    return std::nullopt;
}

QCoro::Task<bool> waitUntilNotStarted(std::function<apphost::TunnelStatus()> status, StopWait wait)
{
    auto started = [&status] {
        try {
            return status() == apphost::TunnelStatus::Started;
        } catch (...) {
            return false; // a failing getter gives no state, which is not started
        }
    };
    if (!started())
        co_return true;
    for (int i = 0; i < wait.maxSteps; ++i) {
        auto pause = Clock::instance().sleepFor(wait.step);
        co_await pause;
        if (!started())
            co_return true;
    }
    co_return false;
}

} // namespace tv
