#pragma once
// Fixed English count texts of lists that are not localized (order and wallet times), with
// the unit word that the English plural texts give for the count.
#include <QString>

namespace tv {

// "1 hour ago", "5 hours ago".
QString englishHoursAgo(qint64 hours);

} // namespace tv
