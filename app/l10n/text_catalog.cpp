/*
 * Looks up texts by index in static locale tables and fills in their arguments. A lookup walks
 * from the catalog's own table through its parents and ends at the reference table, so a locale
 * needs to carry only what differs. Plural texts first choose a form by exact count, then by the
 * ICU plural category of the locale's language. Plain texts, plurals and formats sit in separate
 * arrays, so an index is valid only for its own kind.
 */
#include "l10n/text_catalog.h"

#include <cstring>
#include <vector>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

namespace tv {

namespace l10n {

// Compares the whole code, letter case included, and does not try a parent or the language alone;
// null means there is no such table.
const LocaleTable *findLocaleTable(std::string_view code)
{
    for (int i = 0; i < kLocaleTableCount; ++i)
        if (code == kLocaleTables[i]->code)
            return kLocaleTables[i];
    return nullptr;
}

const MemberInfo *findMember(std::string_view name)
{
    for (int i = 0; i < kMemberCount; ++i)
        if (name == kMembers[i].name)
            return &kMembers[i];
    return nullptr;
}

} // namespace l10n

namespace {

using namespace l10n;

// The first table serves as the last resort for each lookup, so the order of kLocaleTables
// matters.
const LocaleTable &reference() { return *kLocaleTables[0]; }

// The first table in the parent chain that carries the text, else the reference locale.
template <typename Has>
const LocaleTable &owner(const LocaleTable *table, Has has)
{
    for (const LocaleTable *t = table; t; t = t->parent)
        if (has(*t))
            return *t;
    // Returned without asking `has`, so the reference may lack the entry too; text() tests for
    // null for that reason.
    return reference();
}

QString fill(const Pattern &pattern, const QString *args, size_t argCount)
{
    QString out;
    for (int i = 0; i < pattern.count; ++i) {
        const Piece &p = pattern.pieces[i];
        // A negative arg marks a literal piece, another value is the position in args. A position
        // beyond the arguments given adds nothing to the text.
        if (p.arg < 0)
            out += QString::fromUtf8(p.text);
        else if (static_cast<size_t>(p.arg) < argCount)
            out += args[p.arg]; // inserted as is: never scanned for placeholders
    }
    return out;
}

} // namespace

TextCatalog::TextCatalog(const LocaleTable &table, QObject *parent) : QObject(parent), m_table(&table) {}

TextCatalog::~TextCatalog() = default;

PluralCategory TextCatalog::pluralCategory(qint64 count) const
{
    if (!m_rulesRead) {
        // Set before the attempt, so a failure is not retried on each call; the category is then
        // Other for this catalog's lifetime.
        m_rulesRead = true;
        UErrorCode status = U_ZERO_ERROR;
        m_rules.reset(icu::PluralRules::forLocale(icu::Locale(m_table->pluralLanguage), status));
        if (U_FAILURE(status))
            m_rules.reset();
    }
    if (!m_rules)
        return PluralCategory::Other;
    std::string keyword;
    // The cast picks the overload for double, since a 64-bit integer matches none of them exactly.
    // ICU answers with the category's name as text.
    m_rules->select(static_cast<double>(count)).toUTF8String(keyword);
    if (keyword == "zero")
        return PluralCategory::Zero;
    if (keyword == "one")
        return PluralCategory::One;
    if (keyword == "two")
        return PluralCategory::Two;
    if (keyword == "few")
        return PluralCategory::Few;
    if (keyword == "many")
        return PluralCategory::Many;
    return PluralCategory::Other;
}

QString TextCatalog::text(int index) const
{
    const LocaleTable &t = owner(m_table, [index](const LocaleTable &l) { return l.texts[index] != nullptr; });
    const char *s = t.texts[index];
    return s ? QString::fromUtf8(s) : QString();
}

// The address is appended after the text, so the translation must end with whatever separates the
// two.
QString TextCatalog::contact(int index, const QString &address) const { return text(index) + address; }

QString TextCatalog::plural(int index, qint64 count) const
{
    const LocaleTable &t = owner(m_table, [index](const LocaleTable &l) { return l.plurals[index].present(); });
    // The whole set of forms comes from one table. A form missing here is replaced by another form
    // of the same locale, not by a parent's.
    const Pattern *forms = t.plurals[index].forms;
    auto has = [forms](PluralForm f) { return forms[f].present(); };

    // Exact counts first: a fixed text that spells a number is only ever used for that number.
    PluralForm chosen = Other;
    if (count == 0 && has(Exact0))
        chosen = Exact0;
    else if (count == 0 && has(Zero))
        chosen = Zero;
    else if (count == 1 && has(Exact1))
        chosen = Exact1;
    else if (count == 1 && has(One))
        chosen = One;
    else if (count == 2 && has(Exact2))
        chosen = Exact2;
    else if (count == 2 && has(Two))
        chosen = Two;
    else {
        // Reached by other counts, and by 0, 1 and 2 without a direct form. Under Russian rules 21
        // falls in category One and uses the One form, but not Exact1, whose text may spell out
        // the number one.
        switch (pluralCategory(count)) {
        case PluralCategory::Zero:
            chosen = has(Zero) ? Zero : Other;
            break;
        case PluralCategory::One:
            chosen = has(One) ? One : Other;
            break;
        case PluralCategory::Two:
            // Two tries Few before Other, the only category here with a second choice.
            chosen = has(Two) ? Two : has(Few) ? Few : Other;
            break;
        case PluralCategory::Few:
            chosen = has(Few) ? Few : Other;
            break;
        case PluralCategory::Many:
            chosen = has(Many) ? Many : Other;
            break;
        case PluralCategory::Other:
            // Other is the last resort of each branch, so a plural entry should carry that form.
            chosen = Other;
            break;
        }
    }
    // Plain digits without group separators: 1500 is inserted as "1500". It is the only argument,
    // so a plural pattern can refer to position 0 alone.
    const QString number = QString::number(count);
    return fill(forms[chosen], &number, 1);
}

QString TextCatalog::format(int index, std::initializer_list<QString> args) const
{
    const LocaleTable &t = owner(m_table, [index](const LocaleTable &l) { return l.formats[index].present(); });
    return fill(t.formats[index], args.begin(), args.size());
}

QString TextCatalog::textByName(std::string_view name) const
{
    // An unknown name, a plural or a format gives an empty string, as those two kinds need
    // arguments. A contact gives its text without the address.
    const MemberInfo *m = findMember(name);
    if (!m || (m->kind != MemberKind::Text && m->kind != MemberKind::Contact))
        return QString();
    return text(m->index);
}

bool TextCatalog::carries(std::string_view name) const
{
    const MemberInfo *m = findMember(name);
    if (!m)
        return false;
    // Walks the parents like owner() but does not fall back to the reference table. False can
    // therefore go with a lookup that still returns the reference text.
    for (const LocaleTable *t = m_table; t; t = t->parent) {
        switch (m->kind) {
        case MemberKind::Text:
        case MemberKind::Contact:
            if (t->texts[m->index])
                return true;
            break;
        case MemberKind::Plural:
            if (t->plurals[m->index].present())
                return true;
            break;
        case MemberKind::Format:
            if (t->formats[m->index].present())
                return true;
            break;
        }
    }
    return false;
}

} // namespace tv
