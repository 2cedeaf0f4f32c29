#include "l10n/date_text.h"

#include <QDateTime>

namespace tv {

QString dayMonthYear(const QDate &date) { return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year()); }

QString formatDayMonthYear(const Instant &instant)
{
    return dayMonthYear(QDateTime::fromMSecsSinceEpoch(instant.millisSinceEpoch(), Qt::UTC).date());
}

} // namespace tv
