#pragma once
// Dates as the screens write them: day/month/year without leading zeros ("7/3/2026").
#include <cstdint>
#include <optional>

#include <QDate>
#include <QString>

#include "core/instant.h"

namespace tv {

class AppLocalizations;

QString dayMonthYear(const QDate &date);
// The instant's date in UTC.
QString formatDayMonthYear(const Instant &instant);

// The age of a record in the texts' language ("Just now", "48 min ago", "3 hours ago",
// "Yesterday", "4 days ago") while it is less than a week old; none from a week on.
std::optional<QString> recentAgeText(const AppLocalizations &t, std::int64_t ageMicros);

} // namespace tv
