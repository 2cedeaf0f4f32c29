/*
 * Turns locale codes and Qt locales into language, script and country parts and brings those parts
 * to one comparable form. Both readers leave the letter case as they find it; canonical() then
 * fixes the case and replaces deprecated codes through two sorted tables, and identifier() joins
 * the parts again. Equality compares the strings exactly, so call canonical() on both sides when
 * their spelling may differ.
 */
#include "l10n/locale_id.h"

#include <algorithm>
#include <iterator>

#include <QStringList>

namespace tv {

LocaleId LocaleId::fromCode(const QString &code)
{
    LocaleId id;
    // Works on a copy, since replace() changes the string in place. Skipping empty parts lets
    // "en--US" read like "en-US", and an empty code leaves all three fields empty.
    const QStringList parts =
        QString(code).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return id;
    id.language = parts.front();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &p = parts[i];
        const bool letters = std::all_of(p.begin(), p.end(), [](QChar c) { return c.isLetter(); });
        const bool digits = std::all_of(p.begin(), p.end(), [](QChar c) { return c.isDigit(); });
        // A script counts only before a country, and the first match of each kind wins; parts that
        // fit neither are dropped. "zh-Hant-TW" gives Hant and TW, "es-419" gives the country 419.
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

namespace {

struct Alias {
    const char *deprecated;
    const char *preferred;
};

// Deprecated subtags of the IANA language subtag registry with their preferred values, sorted.
// Only these: CLDR's wider alias data would turn "tl" into "fil" and "no" into "nb".
constexpr Alias kLanguageAliases[] = {
    {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"},
    {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"},
    {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"},
    {"ilw", "gal"}, {"in", "id"},   {"iw", "he"},   {"jeg", "oyb"}, {"ji", "yi"},   {"jw", "jv"},   {"kgc", "tdf"},
    {"kgh", "kml"}, {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"},
    {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mo", "ro"},   {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"},
    {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"}, {"puz", "pub"},
    {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"},
    {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
    {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"},
    {"yuu", "yug"},
};

// Must stay sorted by the deprecated code, as preferred() does a binary search here too.
constexpr Alias kCountryAliases[] = {
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
};

template <std::size_t N>
QString preferred(const Alias (&table)[N], const QString &code)
{
    const QByteArray key = code.toLatin1();
    // Finds the first row not below the key, which may hold another code, hence the equality test
    // afterwards. "iw" lands on its own row and gives "he"; "en" lands on "gav" and comes back
    // unchanged.
    const auto it = std::lower_bound(std::begin(table), std::end(table), key,
                                     [](const Alias &a, const QByteArray &k) { return qstrcmp(a.deprecated, k) < 0; });
    return it != std::end(table) && key == it->deprecated ? QString::fromLatin1(it->preferred) : code;
}

} // namespace

LocaleId LocaleId::canonical() const
{
    LocaleId out;
    // The case is fixed before the lookup because the table's keys are lower case: "IW" becomes
    // "iw", then "he". Countries go through upper case for the same reason.
    out.language = preferred(kLanguageAliases, language.toLower());
    out.script = script.isEmpty() ? QString() : script.left(1).toUpper() + script.mid(1).toLower();
    out.country = preferred(kCountryAliases, country.toUpper());
    return out;
}

QString LocaleId::identifier() const
{
    QStringList parts;
    // An empty part adds no separator: zh without a script but with country TW gives "zh_TW".
    for (const QString *p : {&language, &script, &country})
        if (!p->isEmpty())
            parts << *p;
    return parts.join(QLatin1Char('_'));
}

} // namespace tv
