/*
 * Turns raw account and device values into the texts, icon codes and colours a page shows. The
 * functions work on their arguments alone and keep no state, so the order of calls does not
 * matter. Where a function takes the translated texts, a null pointer gives English words instead.
 */
#include "account/account_display.h"

#include "l10n/app_localizations.h"
#include "session/api_provider.h"

namespace tv {

QString maskAccountId(const QString &id)
{
    if (!id.contains(QLatin1Char('-')))
        return id;
    const QStringList parts = id.split(QLatin1Char('-'));
    if (parts.size() < 5)
        return id;
    // Parts between the first and the fifth are hidden and later ones dropped: "a1-b2-c3-d4-e5"
    // gives "a1-****-e5".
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
    // Substring tests let a version follow the name, so "Android 14" still gets the Android logo;
    // the first match decides.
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
    // System names are not translated. The match is exact, so "Android 14" is not found here and
    // comes back as received.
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
    // An ISO time such as "2024-05-01T09:30:00Z" becomes "2024-05-01"; a shorter text stays whole.
    return date->size() > 10 ? date->left(10) : *date;
}

MembershipBadge membershipBadge(const std::optional<Json> &membership, bool refreshing)
{
    if (refreshing)
        return {};
    QString word = QStringLiteral("Expired");
    if (membership && membership->is_object()) {
        // A missing status reads as null JSON, which equals neither word, so the badge stays
        // "Expired" without an error. The expiry date plays no part here.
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

QString accountLoginLabel(const ApiProvider *account, const AppLocalizations *texts)
{
    if (account && account->isUsernameAccount())
        return texts ? texts->username() : QStringLiteral("Username");
    return texts ? texts->email() : QStringLiteral("Email");
}

QString accountLoginValue(const ApiProvider *account, const AppLocalizations *texts)
{
    if (!account)
        return QString();
    // Tested before the account kinds below, so a guest gets this text whatever name or address
    // the account holds.
    if (account->isGuest())
        return texts ? texts->notAvailable() : QStringLiteral("Not available");
    if (account->isUsernameAccount())
        return account->username().value_or(QString());
    return account->email().value_or(QString());
}

} // namespace tv
