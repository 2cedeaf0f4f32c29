#pragma once
// How the account screens show account and device values: masks, device system names and icons,
// membership badges and the registration date.
#include <optional>

#include <QColor>
#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

class ApiProvider;
class AppLocalizations;

// An identifier of five or more dash-separated parts shows its first, "-****-" and its fifth;
// any other shows unchanged.
QString maskAccountId(const QString &id);
// More than 8 characters: the first 8, four bullets and the last 4; else unchanged.
QString maskSerial(const QString &serial);
// Icon code point for a device's system text (substring tests on the lower-cased text).
int deviceOsIcon(const QString &system);
// The system's label: the known names by exact (lower-cased) match, else the text as received.
QString deviceOsLabel(const QString &system, const AppLocalizations *texts);
// The date part (first 10 characters) of a registration time; "-" when there is none.
QString registrationDateText(const std::optional<QString> &date);

// The account's sign-in identifier as the account pages name it: the username or e-mail label,
// and its value; a guest signs in with neither, so the value says it is not available.
QString accountLoginLabel(const ApiProvider *account, const AppLocalizations *texts);
QString accountLoginValue(const ApiProvider *account, const AppLocalizations *texts);

// The account card's membership badge.
struct MembershipBadge {
    QString word; // "Member", "Trial" or "Expired"; empty while a refresh stands in for it
    QColor from;
    QColor to;
};
MembershipBadge membershipBadge(const std::optional<Json> &membership, bool refreshing);

} // namespace tv
