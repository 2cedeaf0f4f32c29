#pragma once
// Readers of the public rule map (GET "/public/rule"): referral short domains and the
// process-wide display prices.
#include <QStringList>

#include "core/json.h"

namespace tv {

// Texts of the list (a map element counts as its "domain"), trimmed, empty ones and non-texts
// skipped; anything that is not a list gives an empty list.
QStringList parseReferralShortDomains(const Json &value);

// Replaces the process-wide display-price map with `value` (a map; anything else, null
// included, gives an empty map).
void setDisplayPrices(const Json &value);
// The current display-price map; empty until the first rule arrives.
const Json &displayPrices();

} // namespace tv
