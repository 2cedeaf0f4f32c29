/*
 * Turns the locale tags of the environment, or the locale the user chose, into the one locale to
 * show. systemLocaleTags() gathers raw tags, systemPreferredLocales() parses them and drops those
 * without a language, and resolveAppLocale() picks from the result. The order of the list is the
 * order of preference throughout.
 */
#include "l10n/app_locale.h"

#include <QLocale>

#include "l10n/app_localizations.h"
#include "l10n/supported_locales.h"

namespace tv {

LocaleId parseRawLocaleTag(const QString &tag)
{
    QString t = tag.trimmed();
    // Drops the modifier, then the encoding: "en_GB.UTF-8@euro" becomes "en_GB.UTF-8", then
    // "en_GB". "C.UTF-8" becomes "C" and so gives an empty id.
    t = t.left(t.indexOf(QLatin1Char('@')) >= 0 ? t.indexOf(QLatin1Char('@')) : t.size());
    t = t.left(t.indexOf(QLatin1Char('.')) >= 0 ? t.indexOf(QLatin1Char('.')) : t.size());
    if (t.isEmpty() || t == QLatin1String("C") || t == QLatin1String("POSIX"))
        return {};
    return LocaleId::fromCode(t);
}

QStringList systemLocaleTags()
{
    QStringList tags;
    const QString language = qEnvironmentVariable("LANGUAGE");
    if (!language.isEmpty())
        tags << language.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty()) {
            tags << v;
            break; // the first set one is the one in effect
        }
    }
    if (tags.isEmpty())
        tags = QLocale::system().uiLanguages();
    return tags;
}

std::vector<LocaleId> systemPreferredLocales(const QStringList &rawTags)
{
    std::vector<LocaleId> out;
    for (const QString &tag : rawTags) {
        LocaleId id = parseRawLocaleTag(tag);
        if (!id.language.isEmpty())
            out.push_back(std::move(id));
    }
    return out;
}

LocaleId resolveAppLocale(const std::optional<LocaleId> &chosen, const std::vector<LocaleId> &preferred)
{
    const std::vector<LocaleId> list = chosen ? std::vector<LocaleId>{*chosen} : preferred;
    // Only the first entry is tried for Chinese ahead of the matching; one further down waits its
    // turn in the loop, behind any offered language before it.
    if (!list.empty()) {
        if (auto chinese = resolveChineseLocale(list.front()))
            return *chinese;
    }
    const AppLocalizationsDelegate &delegate = AppLocalizations::delegate();
    for (const LocaleId &l : list) {
        if (delegate.isSupported(l)) {
            if (auto chinese = resolveChineseLocale(l))
                return *chinese;
            LocaleId c = l.canonical();
            // Script and country are dropped, so "pt_BR" gives plain "pt".
            return LocaleId{c.language, {}, {}};
        }
    }
    return LocaleId{QStringLiteral("en"), {}, {}};
}

} // namespace tv
