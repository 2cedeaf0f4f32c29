#pragma once
// Country codes, flag emoji and territory names in the app's languages. Zones and nodes name
// their country by a two-letter code or an English name; both are accepted.
#include <optional>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>

namespace tv {

struct TerritoryName {
    QString code;
    QString name;
    std::optional<QString> shortName; // CLDR's short form, where the locale has one
};

// One locale's table, keyed and ordered as CLDR lists the territories.
class TerritoryNames {
public:
    // The table for a table name: "ar", ..., "zh" (Traditional script), "zh_Hans" (Simplified).
    // Built on first use and kept; null for an unknown name.
    static const TerritoryNames *table(const QString &name);
    static const TerritoryNames &english();
    // The table that a language subtag selects (zh: Traditional); null when there is none.
    static const TerritoryNames *forLanguage(const QString &subtag);

    // The entry of a code (any letter case), or null.
    const TerritoryName *operator[](const QString &code) const;
    const std::vector<TerritoryName> &entries() const { return m_entries; }

private:
    TerritoryNames() = default;
    std::vector<TerritoryName> m_entries;
    QHash<QString, int> m_index;
};

// Upper-case country name -> region code: the hand-written aliases, then the English CLDR names.
const QHash<QString, QString> &countryNameToCode();
// The 249 ISO 3166-1 alpha-2 codes.
const QSet<QString> &knownCountryCodes();

// The region code for a name or code; anything unknown comes back trimmed and upper-cased.
QString countryCodeOf(const QString &nameOrCode);
// The flag of a country, or the white flag when the text is not two letters.
QString countryFlagEmoji(const QString &nameOrCode);
// The display name in a language ("zh-Hant-TW", "en_US"); the text itself when unknown.
QString localizedCountryName(const QString &nameOrCode, const QString &languageTag);

} // namespace tv
