/*
 * Maps country names and codes to region codes, flags and display names. Input first goes through
 * countryCodeOf(), which looks up the upper-cased text in a map merged from the hand-written rows
 * and the generated English names. The display name then comes from the table of the requested
 * language, with the English table as the fallback. Maps and tables are built on first use and
 * kept, so later calls only look things up.
 */
#include "l10n/region/country.h"

#include <map>
#include <memory>

#include "l10n/region/territory_tables.h"

namespace tv {
namespace {

using namespace territory_data;

// Keys must be upper case, because countryCodeOf() upper-cases its input before the lookup.
// Several names may share a code, as "UAE" and "UNITED ARAB EMIRATES" do.
const char *const kHandWritten[][2] = {
    {"UNITED KINGDOM", "GB"},
    {"GREAT BRITAIN", "GB"},
    {"GERMANY", "DE"},
    {"FRANCE", "FR"},
    {"NETHERLANDS", "NL"},
    {"SWITZERLAND", "CH"},
    {"ITALY", "IT"},
    {"SPAIN", "ES"},
    {"SWEDEN", "SE"},
    {"NORWAY", "NO"},
    {"DENMARK", "DK"},
    {"FINLAND", "FI"},
    {"POLAND", "PL"},
    {"IRELAND", "IE"},
    {"BELGIUM", "BE"},
    {"AUSTRIA", "AT"},
    {"CZECH REPUBLIC", "CZ"},
    {"CZECHIA", "CZ"},
    {"PORTUGAL", "PT"},
    {"GREECE", "GR"},
    {"ROMANIA", "RO"},
    {"HUNGARY", "HU"},
    {"LUXEMBOURG", "LU"},
    {"UNITED STATES", "US"},
    {"UNITED STATES OF AMERICA", "US"},
    {"CANADA", "CA"},
    {"MEXICO", "MX"},
    {"BRAZIL", "BR"},
    {"ARGENTINA", "AR"},
    {"CHILE", "CL"},
    {"COLOMBIA", "CO"},
    {"PERU", "PE"},
    {"JAPAN", "JP"},
    {"SOUTH KOREA", "KR"},
    {"KOREA", "KR"},
    {"CHINA", "CN"},
    {"HONG KONG", "HK"},
    {"TAIWAN", "TW"},
    {"SINGAPORE", "SG"},
    {"MALAYSIA", "MY"},
    {"THAILAND", "TH"},
    {"VIETNAM", "VN"},
    {"PHILIPPINES", "PH"},
    {"INDONESIA", "ID"},
    {"INDIA", "IN"},
    {"PAKISTAN", "PK"},
    {"BANGLADESH", "BD"},
    {"AUSTRALIA", "AU"},
    {"NEW ZEALAND", "NZ"},
    {"UNITED ARAB EMIRATES", "AE"},
    {"UAE", "AE"},
    {"SAUDI ARABIA", "SA"},
    {"ISRAEL", "IL"},
    {"TURKEY", "TR"},
    {"T\xC3\x9CRKIYE", "TR"},
    {"EGYPT", "EG"},
    {"SOUTH AFRICA", "ZA"},
    {"NIGERIA", "NG"},
    {"KENYA", "KE"},
    {"MOROCCO", "MA"},
    {"RUSSIA", "RU"},
    {"UKRAINE", "UA"},
    {"KAZAKHSTAN", "KZ"},
};

// Language subtags with a table of their own; zh selects the Traditional table.
const char *const kLanguageTables[] = {"ar", "bn", "de", "en", "es", "fa", "fil", "fr", "hi", "id", "it", "ja", "jv",
                                       "km", "ko", "ms", "my", "pt", "ru", "ta",  "te", "th", "tr", "ur", "vi", "zh"};

} // namespace

const TerritoryNames *TerritoryNames::table(const QString &name)
{
    // Each table object is made on first use and kept for the process.
    static std::map<QString, std::unique_ptr<TerritoryNames>> made;
    // Only tables that were found are remembered; an unknown name goes through the whole list
    // again on each call and ends in null.
    const auto it = made.find(name);
    if (it != made.end())
        return it->second.get();
    for (std::size_t i = 0; i < kTerritoryTableCount; ++i) {
        if (name == QLatin1String(kTerritoryTables[i].table)) {
            const TerritoryTableData &data = kTerritoryTables[i];
            std::unique_ptr<TerritoryNames> table(new TerritoryNames);
            table->m_entries.reserve(data.count);
            for (std::size_t r = 0; r < data.count; ++r) {
                const TerritoryRow &row = data.rows[r];
                TerritoryName entry{QString::fromLatin1(row.code), QString::fromUtf8(row.name), std::nullopt};
                if (row.shortName)
                    entry.shortName = QString::fromUtf8(row.shortName);
                // The current size is the position the entry is about to take, so the index has to
                // be filled before push_back. It also reads entry.code, which the move below gives
                // away.
                table->m_index.insert(entry.code, int(table->m_entries.size()));
                table->m_entries.push_back(std::move(entry));
            }
            // Taken before the move, which leaves `table` empty. The object itself does not move,
            // so the pointer stays valid as the map grows.
            const TerritoryNames *result = table.get();
            made.emplace(name, std::move(table));
            return result;
        }
    }
    return nullptr;
}

const TerritoryNames &TerritoryNames::english()
{
    // The result is dereferenced without a test, so kTerritoryTables must keep an "en" table.
    static const TerritoryNames *en = table(QStringLiteral("en"));
    return *en;
}

const TerritoryNames *TerritoryNames::forLanguage(const QString &subtag)
{
    // The match is exact and lower case, and "zh_Hans" is not in this list: the Simplified table
    // is reached only through table().
    for (const char *lang : kLanguageTables) {
        if (subtag == QLatin1String(lang))
            return table(subtag);
    }
    return nullptr;
}

const TerritoryName *TerritoryNames::operator[](const QString &code) const
{
    // The pointer returned points into m_entries. It stays valid because a table is not changed
    // once table() has built it.
    const auto it = m_index.constFind(code.toUpper());
    return it == m_index.constEnd() ? nullptr : &m_entries[std::size_t(*it)];
}

const QHash<QString, QString> &countryNameToCode()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const auto &row : kHandWritten)
            m.insert(QString::fromUtf8(row[0]), QString::fromLatin1(row[1]));
        for (std::size_t i = 0; i < kEnglishCountryNameCount; ++i) {
            const QString name = QString::fromUtf8(kEnglishCountryNames[i].upperName);
            // QHash::insert replaces an existing value, so this test is what lets a hand-written
            // row win over a generated one with the same name.
            if (!m.contains(name))
                m.insert(name, QString::fromLatin1(kEnglishCountryNames[i].code));
        }
        return m;
    }();
    return map;
}

const QSet<QString> &knownCountryCodes()
{
    // Collected from the values of the name map, so a code counts as known only if at least one
    // name leads to it. Adding a row with a new code there also extends this set.
    static const QSet<QString> codes = [] {
        QSet<QString> s;
        const auto &map = countryNameToCode();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            s.insert(it.value());
        return s;
    }();
    return codes;
}

QString countryCodeOf(const QString &nameOrCode)
{
    const QString s = nameOrCode.trimmed().toUpper();
    // "UK" is not the ISO code of the United Kingdom, so it is turned into "GB" before the lookup.
    // Other input such as " Germany " becomes "GERMANY" and then "DE".
    if (s == QLatin1String("UK"))
        return QStringLiteral("GB");
    const auto &map = countryNameToCode();
    const auto it = map.constFind(s);
    return it == map.constEnd() ? s : it.value();
}

QString countryFlagEmoji(const QString &nameOrCode)
{
    const QString c = countryCodeOf(nameOrCode);
    // Compares with A to Z and not with isLetter(), since the sum below is right only for these 26
    // letters. The code need not be a known country.
    const bool twoLetters = c.size() == 2 && c[0] >= QLatin1Char('A') && c[0] <= QLatin1Char('Z') && c[1] >= QLatin1Char('A')
        && c[1] <= QLatin1Char('Z');
    if (!twoLetters)
        return QString::fromUtf8("\xF0\x9F\x8F\xB3\xEF\xB8\x8F"); // white flag
    // The offset moves A to Z onto the regional indicator symbols, which fonts draw in pairs as a
    // flag. For "AU", 65 + 127397 = 127462 (U+1F1E6) and 85 + 127397 = 127482 (U+1F1FA).
    const char32_t pair[2] = {char32_t(c[0].unicode()) + 127397, char32_t(c[1].unicode()) + 127397};
    return QString::fromUcs4(pair, 2);
}

QString localizedCountryName(const QString &nameOrCode, const QString &languageTag)
{
    const QString c = countryCodeOf(nameOrCode);
    // Gives back the caller's own text, not the trimmed and upper-cased form in `c`.
    if (!knownCountryCodes().contains(c))
        return nameOrCode;

    // Brings both separators and any letter case to one form, "zh_Hans_SG" to "zh-hans-sg", which
    // the comparisons below rely on.
    const QString t = languageTag.trimmed().replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    const QString subtag = t.section(QLatin1Char('-'), 0, 0);

    const TerritoryNames *table = nullptr;
    if (subtag == QLatin1String("zh")) {
        // A region decides only when it directly follows "zh", alone or with more parts after it.
        // So "zh-sg" is Simplified, while "zh-hant-sg" matches none of these tests and gets the
        // Traditional table.
        const bool simplified = t.contains(QLatin1String("hans")) || t == QLatin1String("zh-sg") || t == QLatin1String("zh-cn")
            || t == QLatin1String("zh-my") || t.startsWith(QLatin1String("zh-sg-")) || t.startsWith(QLatin1String("zh-cn-"))
            || t.startsWith(QLatin1String("zh-my-"));
        table = TerritoryNames::table(simplified ? QStringLiteral("zh_Hans") : QStringLiteral("zh"));
    } else {
        table = TerritoryNames::forLanguage(subtag);
    }
    if (!table)
        table = &TerritoryNames::english();
    const TerritoryNames &english = TerritoryNames::english();
    const TerritoryName *entry = (*table)[c];
    const TerritoryName *englishEntry = english[c];

    // These two use the short name when there is one. The English short name is tried before the
    // language's own full name, which is reached only when both short names are absent or the
    // chosen one is empty.
    if (c == QLatin1String("HK") || c == QLatin1String("MO")) {
        std::optional<QString> shortName = entry ? entry->shortName : std::nullopt;
        if (!shortName && englishEntry)
            shortName = englishEntry->shortName;
        if (shortName && !shortName->isEmpty())
            return *shortName;
    }
    if (entry)
        return entry->name;
    if (englishEntry)
        return englishEntry->name;
    return nameOrCode;
}

} // namespace tv
