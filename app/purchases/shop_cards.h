#pragma once
// What the shop's membership card and bonus cards show, worked out from the account holder's
// maps at a given time, as maps the views bind to.
#include <chrono>
#include <optional>

#include <QString>
#include <QVariantMap>
#include <QVariantList>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

class AppLocalizations;

// The membership card: "style" ("expired", "trial", "active"), "title", "statusLabel",
// "dateText" (valid-until or expired-on), "expiryDate" (d/m/yyyy, UTC), "share" (0..1),
// "remainingText" (empty when nothing is left), "remainingTone" ("error", "warning",
// "primary"), "daysLeft", "hoursLeft", "minutesLeft".
QVariantMap membershipCardModel(const AppLocalizations *texts, const Json &membership, const Instant &now);
double membershipRemainingShare(const Json &membership, const Instant &now);
// How long until the card's time left next changes: just past the next whole minute left, or
// past the end. None once the membership has run out or when it has no end.
std::optional<std::chrono::milliseconds> membershipNextTick(const Json &membership, const Instant &now);

// The bonuses the shop lists: "refer_bonus" left out, "share_bonus" entries first.
Json shopBonusList(const Json &bonuses);
QString bonusTitle(const AppLocalizations *texts, const QString &name);
QString bonusAmountText(const AppLocalizations *texts, double days);
// One bonus card: "name", "title", "amount" ("+<amount> <bonus word>"), "kind" ("welcome",
// "refer", "share", "other"), "state" ("available", "claimed", "locked", "signedOut"),
// "chip", "description" (signed out only), "accent" ("primary" or "secondary").
QVariantMap bonusCardModel(const AppLocalizations *texts, const Json &bonus, bool signedIn);

} // namespace tv
