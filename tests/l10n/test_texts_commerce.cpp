// Texts of connection control, plans and payment, wallet, withdrawal and referral: which locales
// show the English wording, which texts read the same everywhere, and the wordings that must hold.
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
#include "l10n/supported_locales.h"

namespace tv {
namespace {

// One member of the rows file. The loader fills either sameEverywhere or shownInEnglish from the
// same JSON key, so a row that reads the same everywhere has an empty shownInEnglish.
struct Row {
    std::string member;
    QString english;
    bool sameEverywhere = false;
    std::set<QString> shownInEnglish;
    std::map<QString, QString> quoted;     // locale -> exact wording
    std::map<QString, QString> exceptions; // locale -> why it may show the English wording
};

// Read once, on the first call, and shared by the tests. A file that can't be opened gives an
// empty table, over which the loops would pass without checking anything; the row count in the
// first test turns that into a failure.
const std::vector<Row> &rows()
{
    static const std::vector<Row> table = [] {
        std::vector<Row> out;
        QFile f(QStringLiteral(TARNVALE_TEXTS_COMMERCE_ROWS));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QJsonArray arr = QJsonDocument::fromJson(f.readAll()).array();
        for (const QJsonValue &v : arr) {
            const QJsonObject o = v.toObject();
            Row r;
            r.member = o.value("member").toString().toStdString();
            r.english = o.value("english").toString();
            const QJsonValue shown = o.value("shownInEnglish");
            // The key holds either the string "all" or an array of locale codes. Any other string
            // leaves the flag false and the set empty.
            if (shown.isString())
                r.sameEverywhere = shown.toString() == QLatin1String("all");
            else
                for (const QJsonValue &l : shown.toArray())
                    r.shownInEnglish.insert(l.toString());
            const QJsonObject q = o.value("quoted").toObject();
            for (auto it = q.begin(); it != q.end(); ++it)
                r.quoted[it.key()] = it.value().toString();
            const QJsonObject e = o.value("exceptions").toObject();
            for (auto it = e.begin(); it != e.end(); ++it)
                r.exceptions[it.key()] = it.value().toString();
            out.push_back(std::move(r));
        }
        return out;
    }();
    return table;
}

// Keyed by the name the resolved object reports, not by the code asked for. Two codes that resolve
// to one locale would share an entry, and the count of 27 would show it.
const std::map<QString, std::unique_ptr<AppLocalizations>> &locales()
{
    static const auto all = [] {
        std::map<QString, std::unique_ptr<AppLocalizations>> out;
        for (const auto &[code, name] : languageDisplayNames()) {
            auto t = resolveAppLocalizations(localeFromCode(code));
            // std::move is only a cast here, so the key is still read from t before the assignment
            // takes the pointer.
            out[t->localeName()] = std::move(t);
        }
        return out;
    }();
    return all;
}

const AppLocalizations &en() { return *locales().at(QStringLiteral("en")); }

TEST(CommerceTexts, TableMatchesTheEnglishTexts)
{
    // Change these two counts together with the rows file and the language list.
    ASSERT_EQ(rows().size(), 317u);
    ASSERT_EQ(locales().size(), 27u);
    std::set<std::string> seen;
    for (const Row &r : rows()) {
        // insert reports false for a member already met, so a duplicate row fails here.
        EXPECT_TRUE(seen.insert(r.member).second) << r.member;
        EXPECT_EQ(en().textByName(r.member), r.english) << r.member;
        for (const auto &[l, w] : r.quoted)
            EXPECT_TRUE(locales().count(l)) << r.member << " " << l.toStdString();
    }
}

TEST(CommerceTexts, NamedLocalesShowExactlyTheEnglishWording)
{
    for (const Row &r : rows())
        for (const QString &l : r.shownInEnglish) {
            // Checked before at(), which throws on an unknown code.
            ASSERT_TRUE(locales().count(l)) << l.toStdString();
            EXPECT_EQ(locales().at(l)->textByName(r.member), r.english) << r.member << " in " << l.toStdString();
        }
}

TEST(CommerceTexts, TextsMarkedAllReadTheSameInEveryLocale)
{
    int checked = 0;
    for (const Row &r : rows()) {
        if (!r.sameEverywhere)
            continue;
        ++checked;
        for (const auto &[l, t] : locales())
            EXPECT_EQ(t->textByName(r.member), r.english) << r.member << " in " << l.toStdString();
    }
    // A fixed count, so that a row losing its "all" mark is noticed here.
    EXPECT_EQ(checked, 34);
}

TEST(CommerceTexts, QuotedWordingsHoldExactly)
{
    for (const Row &r : rows())
        for (const auto &[l, wording] : r.quoted)
            EXPECT_EQ(locales().at(l)->textByName(r.member), wording) << r.member << " in " << l.toStdString();
}

TEST(CommerceTexts, NoOtherLocaleShowsTheEnglishWording)
{
    for (const Row &r : rows()) {
        if (r.sameEverywhere)
            continue;
        for (const auto &[l, t] : locales()) {
            // English itself, the listed locales and the excused ones may match; the rest must
            // differ.
            if (l == QLatin1String("en") || r.shownInEnglish.count(l) || r.exceptions.count(l))
                continue;
            EXPECT_NE(t->textByName(r.member), r.english) << r.member << " in " << l.toStdString();
        }
    }
}

} // namespace
} // namespace tv
