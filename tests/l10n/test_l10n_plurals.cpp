// Texts chosen by a count: categories as ICU has them, explicit forms first, and a form that
// spells a number only ever for that number.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include "l10n/app_localizations.h"
#include "l10n/supported_locales.h"

namespace tv {
namespace {

using l10n::PluralCategory;

// Includes the explicit forms 0, 1 and 2 and counts whose category depends on the last digits. In
// Russian 21 takes the form of 1 but 11 and 111 do not; in Arabic 103 goes with 3, 99 with 11, and
// 100 has a form of its own.
const qint64 kCounts[] = {0, 1, 2, 3, 5, 11, 21, 22, 99, 100, 101, 103, 111};

// Each call builds a new object that the caller owns.
std::unique_ptr<AppLocalizations> texts(const char *code)
{
    return resolveAppLocalizations(LocaleId::fromCode(QString::fromLatin1(code)));
}

// Gives the reference answer straight from ICU, so the app's own category rules are checked
// against an independent source and not against a second copy of themselves.
PluralCategory icuCategory(const char *language, qint64 n)
{
    // ICU calls do nothing when handed a status that already holds an error, so it has to start
    // out as success.
    UErrorCode status = U_ZERO_ERROR;
    // The caller owns the rules ICU returns. They are built anew on each call, which is cheap
    // enough for a test.
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(language), status));
    EXPECT_TRUE(U_SUCCESS(status));
    std::string k;
    // The keyword is appended to k as UTF-8. The cast to 32 bits loses nothing, since the largest
    // count passed in is 111.
    rules->select(static_cast<int32_t>(n)).toUTF8String(k);
    // Maps ICU's keyword to the app's enum. A keyword not named here ends as Other, the category
    // every language has.
    return k == "zero" ? PluralCategory::Zero
        : k == "one"   ? PluralCategory::One
        : k == "two"   ? PluralCategory::Two
        : k == "few"   ? PluralCategory::Few
        : k == "many"  ? PluralCategory::Many
                       : PluralCategory::Other;
}

// Tells whether the text shows exactly this number and not just its digits within a longer one.
// With n = 3 the text "103 x" has its match at index 2, the neighbour on the left is the digit 0,
// and the answer is false. The number is looked for in ASCII digits, so one written in Bengali or
// Persian digits isn't found.
bool hasAsciiNumber(const QString &text, qint64 n)
{
    const QString digits = QString::number(n);
    const qsizetype at = text.indexOf(digits);
    if (at < 0)
        return false;
    // Positions before the start or past the end count as no digit, so a number at either edge of
    // the text is accepted.
    auto isDigit = [&](qsizetype i) { return i >= 0 && i < text.size() && text[i].isDigit(); };
    return !isDigit(at - 1) && !isDigit(at + digits.size());
}

// Runs all counts through every offered language. It checks the category alone, not the wording
// picked from it, which the tests below cover.
TEST(L10nPlurals, CategoriesAreIcusForEveryLanguage)
{
    for (const auto &[code, name] : languageDisplayNames()) {
        auto t = resolveAppLocalizations(localeFromCode(code));
        // ICU is asked for plain zh in place of the app's own code zh_SG. The byte array is a
        // named variable because constData() points into it for the whole inner loop.
        const QByteArray language = code == QLatin1String("zh_SG") ? QByteArray("zh") : code.toLatin1();
        for (qint64 n : kCounts)
            EXPECT_EQ(t->pluralCategory(n), icuCategory(language.constData(), n)) << code.toStdString() << " " << n;
    }
}

// From 3 upwards a text must show its count, or the user would read a wrong or missing number.
TEST(L10nPlurals, EveryCountBeyondTheExplicitFormsShowsItsOwnNumber)
{
    for (const auto &[code, name] : languageDisplayNames()) {
        auto t = resolveAppLocalizations(localeFromCode(code));
        for (qint64 n : kCounts) {
            SCOPED_TRACE(code.toStdString() + " " + std::to_string(n));
            const QString days = t->daysRemaining(n), servers = t->serversAvailable(n);
            // Below 3 a text may do without ASCII digits: 0 can be "Expired", Arabic spells 1 and
            // 2 as words, and Bengali writes its form for 1 with a Bengali digit.
            if (n >= 3) {
                EXPECT_TRUE(hasAsciiNumber(days, n)) << days.toStdString();
                EXPECT_TRUE(hasAsciiNumber(servers, n)) << servers.toStdString();
            }
            // Unit words never carry a number; the caller puts it in front.
            for (const QString &unit : {t->dayUnit(n), t->hourUnit(n), t->minuteUnit(n)}) {
                // Checked separately because the digit search below finds nothing in an empty
                // string and would pass it.
                EXPECT_FALSE(unit.isEmpty());
                // QChar::isDigit() accepts decimal digits of any script, so a unit word with an
                // Arabic or Bengali digit fails as well.
                EXPECT_FALSE(std::any_of(unit.begin(), unit.end(), [](QChar c) { return c.isDigit(); })) << unit.toStdString();
            }
        }
    }
}

// Full wordings for chosen pairs of language and count, where the tests above only look at
// categories and digits.
TEST(L10nPlurals, ExamplesOfEachLanguage)
{
    struct Case {
        const char *locale;
        // A pointer to the member function lets one table cover days, servers and unit words
        // alike.
        QString (AppLocalizations::*text)(qint64) const;
        qint64 n;
        const char *expected;
    };
    // Neighbouring rows show where a form changes. Arabic servers use one noun form for 3 and 103,
    // another for 11 and 99 and a third for 100. The Russian day word is singular again at 21 but
    // plural at 5. German has "Tage" even for 1, and Bengali moves from its own digit at 1 to an
    // ASCII digit at 2.
    const Case cases[] = {
        {"en", &AppLocalizations::daysRemaining, 0, "Expired"},
        {"en", &AppLocalizations::daysRemaining, 1, "1 day remaining"},
        {"en", &AppLocalizations::daysRemaining, 2, "2 days remaining"},
        {"en", &AppLocalizations::serversAvailable, 0, "No servers"},
        {"en", &AppLocalizations::serversAvailable, 1, "1 server available"},
        {"en", &AppLocalizations::serversAvailable, 7, "7 servers available"},
        {"en", &AppLocalizations::dayUnit, 1, "day"},
        {"en", &AppLocalizations::dayUnit, 30, "days"},
        {"ar", &AppLocalizations::serversAvailable, 0, "لا توجد خوادم"},
        {"ar", &AppLocalizations::serversAvailable, 1, "خادم واحد متاح"},
        {"ar", &AppLocalizations::serversAvailable, 2, "خادمان متاحان"},
        {"ar", &AppLocalizations::serversAvailable, 3, "3 خوادم متاحة"},
        {"ar", &AppLocalizations::serversAvailable, 103, "103 خوادم متاحة"},
        {"ar", &AppLocalizations::serversAvailable, 11, "11 خادماً متاحاً"},
        {"ar", &AppLocalizations::serversAvailable, 99, "99 خادماً متاحاً"},
        {"ar", &AppLocalizations::serversAvailable, 100, "100 خادم متاح"},
        {"ar", &AppLocalizations::dayUnit, 5, "أيام"},
        {"ar", &AppLocalizations::dayUnit, 0, "يوم"},
        {"ar", &AppLocalizations::hourUnit, 2, "ساعتان"},
        {"ru", &AppLocalizations::serversAvailable, 3, "3 сервера доступно"},
        {"ru", &AppLocalizations::serversAvailable, 5, "5 серверов доступно"},
        {"ru", &AppLocalizations::serversAvailable, 11, "11 серверов доступно"},
        {"ru", &AppLocalizations::dayUnit, 2, "дня"},
        {"ru", &AppLocalizations::dayUnit, 5, "дней"},
        {"ru", &AppLocalizations::dayUnit, 21, "день"},
        {"ru", &AppLocalizations::daysRemaining, 0, "Истек"},
        {"de", &AppLocalizations::dayUnit, 1, "Tage"},
        {"de", &AppLocalizations::dayUnit, 7, "Tage"},
        {"ko", &AppLocalizations::daysRemaining, 5, "5일 남음"},
        {"bn", &AppLocalizations::serversAvailable, 1, "১টি সার্ভার উপলব্ধ"},
        {"bn", &AppLocalizations::serversAvailable, 2, "2টি সার্ভার উপলব্ধ"},
        {"fa", &AppLocalizations::serversAvailable, 1, "۱ سرور موجود است"},
        {"hi", &AppLocalizations::hourUnit, 1, "घंटा"},
        {"hi", &AppLocalizations::hourUnit, 2, "घंटे"},
        {"zh_SG", &AppLocalizations::dayUnit, 1, "天"},
        {"zh_SG", &AppLocalizations::hourUnit, 1, "小时"},
        {"zh", &AppLocalizations::hourUnit, 1, "小時"},
        {"zh_SG", &AppLocalizations::daysRemaining, 0, "已过期"},
        {"vi", &AppLocalizations::daysRemaining, 9, "Còn 9 ngày"},
    };
    for (const Case &c : cases) {
        auto t = texts(c.locale);
        // The object is dereferenced first because unique_ptr offers no ->* operator. The expected
        // text is decoded as UTF-8, which the non-Latin rows depend on.
        EXPECT_EQ(((*t).*c.text)(c.n), QString::fromUtf8(c.expected)) << c.locale << " " << c.n;
    }
}

// A fixed form that spells the number 1 is for exactly one; other counts that CLDR puts in
// the "one" group (Filipino 2, 3, 5...; Russian 21, 31...) get a form with their number.
TEST(L10nPlurals, FormSpellingOneIsOnlyForOne)
{
    struct Case {
        const char *locale;
        QString (AppLocalizations::*text)(qint64) const;
        qint64 n;
        const char *expected;
    };
    // The Russian rows share a category but not a number: 1, 21 and 101 all take the singular
    // noun, and each must show its own count. 111 ends in 11 and so goes to the plural. French
    // puts 0 in its "one" group too, yet the explicit zero form must win and give "Aucun serveur".
    const Case cases[] = {
        {"fil", &AppLocalizations::daysRemaining, 1, "1 araw na natitira"},
        {"fil", &AppLocalizations::daysRemaining, 5, "5 araw na natitira"},
        {"fil", &AppLocalizations::serversAvailable, 3, "3 server na available"},
        {"ru", &AppLocalizations::serversAvailable, 1, "1 сервер доступен"},
        {"ru", &AppLocalizations::serversAvailable, 21, "21 сервер доступен"},
        {"ru", &AppLocalizations::serversAvailable, 101, "101 сервер доступен"},
        {"ru", &AppLocalizations::daysRemaining, 1, "Остался 1 день"},
        {"ru", &AppLocalizations::daysRemaining, 21, "Остался 21 день"},
        {"ru", &AppLocalizations::daysRemaining, 22, "Осталось 22 дня"},
        {"ru", &AppLocalizations::daysRemaining, 111, "Осталось 111 дней"},
        {"fr", &AppLocalizations::serversAvailable, 0, "Aucun serveur"},
    };
    for (const Case &c : cases) {
        auto t = texts(c.locale);
        EXPECT_EQ(((*t).*c.text)(c.n), QString::fromUtf8(c.expected)) << c.locale << " " << c.n;
    }
}

} // namespace
} // namespace tv
