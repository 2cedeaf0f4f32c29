#pragma once
// AUD amounts as text, with the process-wide prefix that the root view sets from the
// localized currency label.
#include <QString>

namespace tv {

// "A$" until the root view sets another.
QString audPrefix();
void setAudPrefix(const QString &prefix);

// audPrefix followed by cents / 100 with exactly two decimals ("A$-2.50" for -250).
QString formatAudCents(double cents);

} // namespace tv
