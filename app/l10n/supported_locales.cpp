/*
 * Holds the list of offered languages and decides which of the two Chinese entries a system locale
 * gets. The list is the single source: supportedLocales() derives its locales from the codes, in
 * the same order. resolveChineseLocale() stands apart from the list but returns only the zh and
 * zh_SG that it contains.
 */
#include "l10n/supported_locales.h"

#include <QStringList>

namespace tv {

const std::vector<std::pair<QString, QString>> &languageDisplayNames()
{
    // A code must be a language or a language and a country joined by "_", as localeFromCode()
    // reads nothing else. The row order is the order of supportedLocales().
    static const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("fil"), QStringLiteral("Filipino")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("jv"), QStringLiteral("Basa Jawa")},
        {QStringLiteral("ms"), QStringLiteral("Bahasa Melayu")},
        {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe")},
        {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
        {QStringLiteral("zh"), QStringLiteral("繁體中文")},
        {QStringLiteral("zh_SG"), QStringLiteral("简体中文(新加坡)")},
        {QStringLiteral("bn"), QStringLiteral("বাংলা")},
        {QStringLiteral("my"), QStringLiteral("မြန်မာ")},
        {QStringLiteral("km"), QStringLiteral("ភាសាខ្មែរ")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("ta"), QStringLiteral("தமிழ்")},
        {QStringLiteral("te"), QStringLiteral("తెలుగు")},
        {QStringLiteral("th"), QStringLiteral("ไทย")},
        {QStringLiteral("ar"), QStringLiteral("العربية")},
        {QStringLiteral("fa"), QStringLiteral("فارسی")},
        {QStringLiteral("ur"), QStringLiteral("اردو")},
    };
    return names;
}

LocaleId localeFromCode(const QString &code)
{
    // The second part becomes the country whatever it holds, so a code with a script, such as
    // "zh_Hans_TW", needs LocaleId::fromCode() instead.
    const QStringList parts = code.split(QLatin1Char('_'));
    LocaleId id;
    id.language = parts.value(0);
    if (parts.size() > 1)
        id.country = parts.value(1);
    return id;
}

std::vector<LocaleId> supportedLocales()
{
    std::vector<LocaleId> out;
    for (const auto &[code, name] : languageDisplayNames())
        out.push_back(localeFromCode(code));
    return out;
}

std::optional<LocaleId> resolveChineseLocale(const std::optional<LocaleId> &locale)
{
    if (!locale)
        return std::nullopt;
    // The canonical form lets "ZH-cn" pass the test for "zh" and "CN" below.
    const LocaleId canonical = locale->canonical();
    // No value means that this function has no say; LocalizationScope::setLocale() then goes on
    // with the locale as requested.
    if (canonical.language != QLatin1String("zh"))
        return std::nullopt;
    const QString script = canonical.script.toLower();
    const QString country = canonical.country.toUpper();
    if (script == QLatin1String("hans") || country == QLatin1String("CN") || country == QLatin1String("SG")
        || country == QLatin1String("MY"))
        return LocaleId{QStringLiteral("zh"), {}, QStringLiteral("SG")};
    // The country is dropped, so zh_TW and zh_HK both come out as plain zh, the entry for
    // Traditional script.
    return LocaleId{QStringLiteral("zh"), {}, {}};
}

} // namespace tv
