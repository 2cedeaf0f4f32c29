/*
 * Writes dates in UTC and ages in words taken from the text object passed in. Nothing here reads
 * the clock, so the caller works out the age.
 */
#include "l10n/date_text.h"

#include <QDateTime>

#include "l10n/app_localizations.h"

namespace tv {

QString dayMonthYear(const QDate &date) { return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year()); }

QString formatDayMonthYear(const Instant &instant)
{
    return dayMonthYear(QDateTime::fromMSecsSinceEpoch(instant.millisSinceEpoch(), Qt::UTC).date());
}

std::optional<QString> recentAgeText(const AppLocalizations &t, std::int64_t ageMicros)
{
    const std::int64_t days = ageMicros / 86400000000LL;
    // Integer division drops the remainder, so the largest non-zero unit wins: 5400000000
    // microseconds (90 minutes) gives 0 days and then 1 hour.
    if (days == 0) {
        if (const std::int64_t hours = ageMicros / 3600000000LL; hours != 0)
            return t.walletHoursAgo(static_cast<int>(hours));
        if (const std::int64_t minutes = ageMicros / 60000000LL; minutes != 0)
            return t.walletMinutesAgo(static_cast<int>(minutes));
        return t.justNow();
    }
    if (days == 1)
        return t.yesterday();
    if (days < 7)
        return t.walletDaysAgo(static_cast<int>(days));
    return std::nullopt;
}

} // namespace tv
