#pragma once
// Dates as the screens write them: day/month/year without leading zeros ("7/3/2026").
#include <QDate>
#include <QString>

#include "core/instant.h"

namespace tv {

QString dayMonthYear(const QDate &date);
// The instant's date in UTC.
QString formatDayMonthYear(const Instant &instant);

} // namespace tv
