#include "l10n/locale_id.h"

#include <QStringList>

#include <unicode/locid.h>

namespace tv {

LocaleId LocaleId::fromCode(const QString &code)
{
    LocaleId id;
    const QStringList parts =
        QString(code).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return id;
    id.language = parts.front();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &p = parts[i];
        const bool letters = std::all_of(p.begin(), p.end(), [](QChar c) { return c.isLetter(); });
        const bool digits = std::all_of(p.begin(), p.end(), [](QChar c) { return c.isDigit(); });
        if (p.size() == 4 && letters && id.script.isEmpty() && id.country.isEmpty())
            id.script = p;
        else if (((p.size() == 2 && letters) || (p.size() == 3 && digits)) && id.country.isEmpty())
            id.country = p;
    }
    return id;
}

LocaleId LocaleId::fromQLocale(const QLocale &locale)
{
    LocaleId id;
    id.language = QLocale::languageToCode(locale.language());
    if (locale.script() != QLocale::AnyScript)
        id.script = QLocale::scriptToCode(locale.script());
    if (locale.territory() != QLocale::AnyTerritory)
        id.country = QLocale::territoryToCode(locale.territory());
    return id;
}

LocaleId LocaleId::canonical() const
{
    if (language.isEmpty())
        return {QString(), script, country.toUpper()};
    // ICU applies the alias data of the language subtag registry (and CLDR's).
    const icu::Locale icuLocale = icu::Locale::createCanonical(identifier().toUtf8().constData());
    if (icuLocale.isBogus())
        return *this;
    LocaleId out;
    out.language = QString::fromLatin1(icuLocale.getLanguage());
    out.script = QString::fromLatin1(icuLocale.getScript());
    out.country = QString::fromLatin1(icuLocale.getCountry());
    return out;
}

QString LocaleId::identifier() const
{
    QStringList parts;
    for (const QString *p : {&language, &script, &country})
        if (!p->isEmpty())
            parts << *p;
    return parts.join(QLatin1Char('_'));
}

} // namespace tv
