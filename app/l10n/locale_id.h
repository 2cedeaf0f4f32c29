#pragma once
// A locale as language, script and country codes, with the canonical form that the text
// lookup and the root view's resolution compare.
#include <QLocale>
#include <QString>

namespace tv {

struct LocaleId {
    QString language; // "en", "zh", "fil"
    QString script;   // "Hans", or empty
    QString country;  // "SG", or empty

    // Reads "zh_Hans_TW", "zh-TW", "en": a four-letter part is the script, a part of two
    // letters or three digits the country.
    static LocaleId fromCode(const QString &code);
    static LocaleId fromQLocale(const QLocale &locale);

    // Deprecated codes replaced by their preferred values ("in" -> "id", "iw" -> "he",
    // "jw" -> "jv", "BU" -> "MM"), language lower case, script title case, country upper case.
    LocaleId canonical() const;

    // The subtags joined by "_" ("zh_Hans_TW", "en_GB").
    QString identifier() const;

    bool operator==(const LocaleId &) const = default;
};

} // namespace tv
