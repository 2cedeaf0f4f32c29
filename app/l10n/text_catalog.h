#pragma once
// The text tables that the generator writes, and the lookups over them that every locale's
// text object shares.
#include <initializer_list>
#include <memory>
#include <string_view>

#include <QObject>
#include <QString>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class PluralRules;
U_NAMESPACE_END

namespace tv {

namespace l10n {

// One piece of a text: a literal (arg < 0) or the value of argument `arg`.
struct Piece {
    int arg;
    const char *text; // UTF-8, literal pieces only
};

// A text with placeholders, split at build time so values are never scanned again.
struct Pattern {
    const Piece *pieces;
    int count; // -1: the locale has no such text
    bool present() const { return count >= 0; }
};

// The forms of one plural text: exact counts 0, 1, 2, then the plural categories.
enum PluralForm { Exact0, Exact1, Exact2, Zero, One, Two, Few, Many, Other, PluralFormCount };

struct PluralTexts {
    Pattern forms[PluralFormCount];
    bool present() const { return forms[Other].present(); }
};

struct LocaleTable {
    const char *code;           // "en", "zh_SG", ...
    const char *pluralLanguage; // language whose plural rules apply
    const LocaleTable *parent;  // where a missing text is looked up first (zh_SG -> zh)
    const char *const *texts;   // nullptr: not carried by this locale
    const PluralTexts *plurals;
    const Pattern *formats;
};

enum class MemberKind { Text, Contact, Plural, Format };

struct MemberInfo {
    const char *name;
    MemberKind kind;
    int index; // within its kind (Text and Contact share one table)
    int argCount;
};

// Defined by the generated source; the first table is the reference locale (en).
extern const LocaleTable *const kLocaleTables[];
extern const int kLocaleTableCount;
extern const MemberInfo kMembers[];
extern const int kMemberCount;

const LocaleTable *findLocaleTable(std::string_view code);
const MemberInfo *findMember(std::string_view name);

enum class PluralCategory { Zero, One, Two, Few, Many, Other };

} // namespace l10n

// Base of the generated accessor class: resolves a member in the object's locale, then in its
// parent locale, then in the reference locale.
class TextCatalog : public QObject {
    Q_OBJECT

public:
    ~TextCatalog() override;

    // The locale code of the tables behind this object ("en", "zh_SG").
    QString localeCode() const { return QString::fromLatin1(m_table->code); }

    // By member name, for tools and tests: the text (fixed texts only; empty when unknown),
    // and whether this locale (or its parent) carries it rather than the reference locale.
    QString textByName(std::string_view name) const;
    bool carries(std::string_view name) const;

    // The plural category of a count in this object's language (zh_SG follows zh).
    l10n::PluralCategory pluralCategory(qint64 count) const;

protected:
    explicit TextCatalog(const l10n::LocaleTable &table, QObject *parent = nullptr);

    QString text(int index) const;
    QString contact(int index, const QString &address) const;
    QString plural(int index, qint64 count) const;
    QString format(int index, std::initializer_list<QString> args) const;

private:
    const l10n::LocaleTable *m_table;
    // Read from ICU's data at the first count: most screens, the first one too, show none.
    mutable std::unique_ptr<icu::PluralRules> m_rules;
    mutable bool m_rulesRead = false;
};

} // namespace tv
