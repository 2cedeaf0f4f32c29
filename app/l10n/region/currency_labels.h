#pragma once
// The currency labels of the current language, set on every build of the root view: the plan
// prices and money texts read them.
#include <QString>

namespace tv {

class AppLocalizations;

QString audLabel();  // "AUD" until set
QString usdLabel();  // "USD" until set
QString usdPrefix(); // "US$" until set
// audPrefix lives with formatAudCents (l10n/region/money_format.h).

// From the text object; without one (texts not loaded) "AUD" and "USD". A label that is empty
// or the plain code gives "A$" / "US$", another gives the label and one blank.
void applyCurrencyLabels(const AppLocalizations *texts);

} // namespace tv
