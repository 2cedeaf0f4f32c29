/*
 * Reads expiry texts as UTC instants and compares them with the clock, and waits in steps for a
 * status word to leave "STARTED". Text that is missing, blank or unparsable yields no instant, and
 * so counts as not expired.
 */
#include "connection/membership_expiry.h"

#include "core/errors.h"

namespace tv {
namespace {

bool hasZoneDesignator(const QString &text)
{
    // The search starts after the ten date characters and the separator, because the hyphens of
    // the date would otherwise pass for an offset sign.
    if (text.size() <= 10)
        return false;  // a date alone
    const QString time = text.mid(11);
    return time.endsWith(QLatin1Char('Z')) || time.endsWith(QLatin1Char('z')) || time.contains(QLatin1Char('+')) ||
           time.contains(QLatin1Char('-'));
}

} // namespace

std::optional<Instant> parseExpiryUtc(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    if (!hasZoneDesignator(t))
        t += t.size() == 10 ? QStringLiteral("T00:00:00Z") : QStringLiteral("Z");  // zone-less is UTC
    try {
        return Instant::parseIso8601(t).toUtc();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool isExpiredAt(const std::optional<QString> &text)
{
    const std::optional<Instant> at = parseExpiryUtc(text);
    // The comparison is strict: at the very instant of expiry the answer is still false.
    return at && Clock::instance().now() > *at;
}

bool isConnectedPastExpiry(const std::optional<QString> &text, const QString &status)
{
    return status == QStringLiteral("STARTED") && isExpiredAt(text);
}

std::optional<QString> firstNonEmpty(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Trimming serves the test only; the text is returned with its spaces.
    if (a && !a->trimmed().isEmpty())
        return a;
    if (b && !b->trimmed().isEmpty())
        return b;
    return std::nullopt;
}

QCoro::Task<bool> waitUntilNotStarted(std::function<QString()> status, StopWait wait)
{
    auto started = [&status] {
        try {
            return status() == QStringLiteral("STARTED");
        } catch (...) {
            return false;  // a failing getter gives no word, which is not "STARTED"
        }
    };
    if (!started())
        co_return true;
    // The status is read once before the first pause and again after each one, so maxSteps of 3
    // gives at most four reads.
    for (int i = 0; i < wait.maxSteps; ++i) {
        auto pause = Clock::instance().sleepFor(wait.step);
        co_await pause;
        if (!started())
            co_return true;
    }
    co_return false;
}

} // namespace tv
