// Plain texts of the shell, start-up, shared messages, sign-in, account and support screens:
// which locales show the English wording, which wordings are fixed, and that no other locale
// falls back to English. The rows live in texts_shell_account_rows.json next to this file.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

namespace tv {
namespace {

struct Row {
    std::string member;
    QString english;
    std::set<QString> shownInEnglish;                  // locales showing exactly the English wording
    std::map<QString, QString> wordings;               // locale -> exact wording
    std::map<QString, QString> exceptions;             // locale -> why it may show the English wording
    std::map<QString, QString> endings;                // locale -> how the text ends
    std::map<QString, std::vector<QString>> fragments; // locale -> parts the text contains
    std::map<QString, std::string> sameAs;             // locale -> member whose text it repeats
    std::set<QString> upperCaseIn;                     // locales writing it in upper case (others not)
};

struct Table {
    std::vector<QString> locales;
    std::vector<Row> rows;
};

std::set<QString> toSet(const QJsonArray &a)
{
    std::set<QString> out;
    for (const auto &v : a)
        out.insert(v.toString());
    return out;
}

std::map<QString, QString> toMap(const QJsonObject &o)
{
    std::map<QString, QString> out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out[it.key()] = it.value().toString();
    return out;
}

const Table &table()
{
    static const Table t = [] {
        Table out;
        QFile f(QStringLiteral(TARNVALE_TEXTS_SHELL_ACCOUNT_ROWS));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
        for (const auto &v : root.value(QStringLiteral("locales")).toArray())
            out.locales.push_back(v.toString());
        for (const auto &v : root.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject o = v.toObject();
            Row r;
            r.member = o.value(QStringLiteral("member")).toString().toStdString();
            r.english = o.value(QStringLiteral("english")).toString();
            r.shownInEnglish = toSet(o.value(QStringLiteral("shownInEnglish")).toArray());
            // "all": the same (English) wording in every locale.
            if (r.shownInEnglish.count(QStringLiteral("all")))
                r.shownInEnglish = std::set<QString>(out.locales.begin(), out.locales.end());
            r.wordings = toMap(o.value(QStringLiteral("wordings")).toObject());
            r.exceptions = toMap(o.value(QStringLiteral("exceptions")).toObject());
            r.endings = toMap(o.value(QStringLiteral("endings")).toObject());
            const QJsonObject frags = o.value(QStringLiteral("fragments")).toObject();
            for (auto it = frags.begin(); it != frags.end(); ++it)
                for (const auto &f : it.value().toArray())
                    r.fragments[it.key()].push_back(f.toString());
            for (const auto &[locale, member] : toMap(o.value(QStringLiteral("sameAs")).toObject()))
                r.sameAs[locale] = member.toStdString();
            r.upperCaseIn = toSet(o.value(QStringLiteral("upperCaseIn")).toArray());
            out.rows.push_back(std::move(r));
        }
        return out;
    }();
    return t;
}

// One text object per locale of the table, keyed by locale code.
const std::map<QString, std::unique_ptr<AppLocalizations>> &textObjects()
{
    static const auto objects = [] {
        std::map<QString, std::unique_ptr<AppLocalizations>> out;
        for (const QString &code : table().locales)
            out[code] = resolveAppLocalizations(LocaleId::fromCode(code));
        return out;
    }();
    return objects;
}

QString textOf(const QString &locale, const std::string &member)
{
    const auto it = textObjects().find(locale);
    return it == textObjects().end() || !it->second ? QString() : it->second->textByName(member);
}

class ShellAccountTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(table().locales.size(), 27u) << "locale list of the rows file";
        ASSERT_EQ(table().rows.size(), 197u) << "rows of the rows file";
        for (const QString &code : table().locales) {
            const auto it = textObjects().find(code);
            ASSERT_TRUE(it != textObjects().end() && it->second) << code.toStdString();
            ASSERT_EQ(it->second->localeCode(), code);
        }
    }
};

// Every locale a row names (en always, every locale for the rows read alike everywhere)
// returns exactly the English wording.
TEST_F(ShellAccountTexts, NamedLocalesShowExactlyTheEnglishWording)
{
    for (const Row &row : table().rows) {
        SCOPED_TRACE(row.member);
        EXPECT_TRUE(row.shownInEnglish.count(QStringLiteral("en")));
        for (const QString &locale : row.shownInEnglish)
            EXPECT_EQ(textOf(locale, row.member), row.english) << locale.toStdString();
    }
}

// No locale outside a row's list shows the English wording, apart from the listed exceptions
// (codes and names the row allows, each with its reason).
TEST_F(ShellAccountTexts, NoOtherLocaleShowsTheEnglishWording)
{
    for (const Row &row : table().rows) {
        SCOPED_TRACE(row.member);
        for (const QString &locale : table().locales) {
            if (row.shownInEnglish.count(locale) || row.exceptions.count(locale))
                continue;
            const QString text = textOf(locale, row.member);
            EXPECT_FALSE(text.isEmpty()) << locale.toStdString();
            EXPECT_NE(text, row.english) << locale.toStdString();
        }
    }
}

// The wordings fixed for single locales, exactly (two members sharing an English wording are
// told apart here).
TEST_F(ShellAccountTexts, FixedLocaleWordingsAreExact)
{
    int checked = 0;
    for (const Row &row : table().rows) {
        SCOPED_TRACE(row.member);
        for (const auto &[locale, wording] : row.wordings) {
            EXPECT_EQ(textOf(locale, row.member), wording) << locale.toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// Exceptions only excuse locales that actually show the English wording, and each has a reason.
TEST_F(ShellAccountTexts, ExceptionsAreJustified)
{
    int checked = 0;
    for (const Row &row : table().rows) {
        SCOPED_TRACE(row.member);
        for (const auto &[locale, reason] : row.exceptions) {
            EXPECT_FALSE(reason.isEmpty()) << locale.toStdString();
            EXPECT_FALSE(row.shownInEnglish.count(locale)) << locale.toStdString();
            EXPECT_EQ(textOf(locale, row.member), row.english) << locale.toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// How texts end (the words before the appended support address) and the parts they must contain
// (product and service names, telling words).
TEST_F(ShellAccountTexts, FixedEndingsAndPartsAreKept)
{
    int checked = 0;
    for (const Row &row : table().rows) {
        SCOPED_TRACE(row.member);
        for (const auto &[locale, ending] : row.endings) {
            EXPECT_TRUE(textOf(locale, row.member).endsWith(ending))
                << locale.toStdString() << ": " << textOf(locale, row.member).toStdString();
            ++checked;
        }
        for (const auto &[locale, parts] : row.fragments) {
            for (const QString &part : parts) {
                EXPECT_TRUE(textOf(locale, row.member).contains(part)) << locale.toStdString() << ": " << part.toStdString();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// Locales that word a text as another member's text.
TEST_F(ShellAccountTexts, TextsWordedAsAnotherMember)
{
    int checked = 0;
    for (const Row &row : table().rows) {
        SCOPED_TRACE(row.member);
        for (const auto &[locale, other] : row.sameAs) {
            EXPECT_FALSE(textOf(locale, other).isEmpty()) << other;
            EXPECT_EQ(textOf(locale, row.member), textOf(locale, other)) << locale.toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// Upper case exactly in the locales a row names; in the others (where the script has case)
// the text is not all upper case.
TEST_F(ShellAccountTexts, UpperCaseOnlyWhereNamed)
{
    int checked = 0;
    for (const Row &row : table().rows) {
        if (row.upperCaseIn.empty())
            continue;
        SCOPED_TRACE(row.member);
        for (const QString &locale : table().locales) {
            const QString text = textOf(locale, row.member);
            if (row.upperCaseIn.count(locale)) {
                EXPECT_EQ(text, text.toUpper()) << locale.toStdString();
            } else if (text.toUpper() != text.toLower()) {
                EXPECT_NE(text, text.toUpper()) << locale.toStdString();
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace tv
