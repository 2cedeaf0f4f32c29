#include "account/account_display.h"

#include "backend/models/decoding.h"
#include "backend/models/support_ticket.h"
#include "l10n/app_localizations.h"

namespace tv {
namespace {

QString textOf(const Json &map, const char *key)
{
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return QString();
    return textFormOf(map[key]);
}

} // namespace

QString maskAccountId(const QString &id)
{
    if (!id.contains(QLatin1Char('-')))
        return id;
    const QStringList parts = id.split(QLatin1Char('-'));
    if (parts.size() < 5)
        return id;
    return parts[0] + QStringLiteral("-****-") + parts[4];
}

QString maskSerial(const QString &serial)
{
    if (serial.size() <= 8)
        return serial;
    return serial.left(8) + QStringLiteral("\u2022\u2022\u2022\u2022") + serial.right(4);
}

int deviceOsIcon(const QString &system)
{
    const QString s = system.toLower();
    if (s.contains(QLatin1String("ios")))
        return 0xe325; // phone
    if (s.contains(QLatin1String("android")))
        return 0xe859; // Android logo
    if (s.contains(QLatin1String("macos")))
        return 0xe31e; // laptop
    if (s.contains(QLatin1String("windows")) || s.contains(QLatin1String("linux")))
        return 0xe30c; // desktop monitor
    return 0xe32c;     // any mobile device
}

QString deviceOsLabel(const QString &system, const AppLocalizations *texts)
{
    const QString s = system.toLower();
    if (s == QLatin1String("mobile"))
        return texts ? texts->mobile() : QStringLiteral("Mobile");
    if (s == QLatin1String("desktop"))
        return texts ? texts->desktop() : QStringLiteral("Desktop");
    static const std::pair<const char *, const char *> fixed[] = {
        {"ios", "iOS"}, {"android", "Android"}, {"windows", "Windows"}, {"macos", "macOS"}, {"mac", "macOS"}, {"linux", "Linux"},
    };
    for (const auto &[key, label] : fixed)
        if (s == QLatin1String(key))
            return QString::fromLatin1(label);
    return system;
}

QString registrationDateText(const std::optional<QString> &date)
{
    if (!date || date->isEmpty())
        return QStringLiteral("-");
    return date->size() > 10 ? date->left(10) : *date;
}

MembershipBadge membershipBadge(const std::optional<Json> &membership, bool refreshing)
{
    if (refreshing)
        return {};
    QString word = QStringLiteral("Expired");
    if (membership && membership->is_object()) {
        const Json status = membership->value("status", Json());
        if (status == Json("trial"))
            word = QStringLiteral("Trial");
        else if (status == Json("active"))
            word = QStringLiteral("Member");
    }
    const QString key = word.toLower();
    if (key == QLatin1String("member") || key == QLatin1String("active"))
        return {word, QColor(0x149B74), QColor(0x45DAE9)};
    if (key == QLatin1String("trial"))
        return {word, QColor(0x00AFC8), QColor(0x45DAE9)};
    return {word, QColor(0x78909C), QColor(0x546E7A)};
}

std::optional<Instant> latestSupportReplyTime(const Json &ticket)
{
    std::optional<Instant> latest;
    for (const Json &message : ticketResponses(ticket)) {
        const QString from =
            message.contains("from") && !message["from"].is_null() ? textOf(message, "from").toLower() : QStringLiteral("user");
        if (from == QLatin1String("user"))
            continue;
        const Json time = message.value("time", Json());
        if (!time.is_string())
            continue;
        const auto at = parseServerTimeOrNull(QString::fromStdString(time.get<std::string>()));
        if (at && (!latest || *latest < *at))
            latest = at;
    }
    return latest;
}

bool hasUnreadSupportReply(const Json &ticket, const std::map<QString, QString> &lastSeen)
{
    if (!ticket.is_object())
        return false;
    if (textOf(ticket, "status").toLower() != QLatin1String("admin_responded"))
        return false;
    const QString id = textOf(ticket, "id");
    if (id.isEmpty())
        return false;
    const auto seenText = lastSeen.find(id);
    const auto seen = seenText == lastSeen.end() ? std::nullopt : parseServerTimeOrNull(seenText->second);
    if (!seen)
        return true;
    const auto latest = latestSupportReplyTime(ticket);
    return latest && *seen < *latest;
}

bool hasUnreadSupportReplyIn(const Json &tickets, const std::map<QString, QString> &lastSeen)
{
    if (!tickets.is_array())
        return false;
    try {
        for (const Json &ticket : tickets)
            if (hasUnreadSupportReply(ticket, lastSeen))
                return true;
    } catch (const std::exception &) {
        // A malformed cache hides the dot rather than failing the page.
    }
    return false;
}

} // namespace tv
