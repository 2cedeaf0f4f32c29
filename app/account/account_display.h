#pragma once
// How the account screens show account and device values: masks, device system names and icons,
// membership badges, the registration date, and the support-reply dot.
#include <map>
#include <optional>

#include <QColor>
#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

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

// The account card's membership badge.
struct MembershipBadge {
    QString word; // "Member", "Trial" or "Expired"; empty while a refresh stands in for it
    QColor from;
    QColor to;
};
MembershipBadge membershipBadge(const std::optional<Json> &membership, bool refreshing);

// The newest parsable time among the messages not from the user; none when there is none.
std::optional<Instant> latestSupportReplyTime(const Json &ticket);
// A ticket answered by support that the user has not seen since its newest reply.
bool hasUnreadSupportReply(const Json &ticket, const std::map<QString, QString> &lastSeen);
// True at the first ticket of the list with an unread reply; false for anything else.
bool hasUnreadSupportReplyIn(const Json &tickets, const std::map<QString, QString> &lastSeen);

} // namespace tv
