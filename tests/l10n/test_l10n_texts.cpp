// Parametrised and plain texts: the wordings that must hold, values inserted as they are, and
// the English fallback of texts a locale does not carry yet.
#include <algorithm>
#include <vector>

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "l10n/supported_locales.h"

namespace tv {
namespace {

// The code may be any supported one; for others resolveAppLocalizations() throws, which ends the
// test that asked.
std::unique_ptr<AppLocalizations> texts(const char *code)
{
    return resolveAppLocalizations(LocaleId::fromCode(QString::fromLatin1(code)));
}

// One text object per offered locale, English included, in the order of the display names. The
// vector owns them, so loops over the result can hold plain references.
std::vector<std::unique_ptr<AppLocalizations>> allLocales()
{
    std::vector<std::unique_ptr<AppLocalizations>> out;
    for (const auto &[code, name] : languageDisplayNames())
        out.push_back(resolveAppLocalizations(localeFromCode(code)));
    return out;
}

// Every parametrised text of a locale, filled with distinct markers, in argument order.
std::vector<std::pair<const char *, std::pair<QString, QStringList>>> filledWithMarkers(const AppLocalizations &t)
{
    // Each marker joins a circled digit to a letter, a pair no real wording would contain, so a
    // match can only be the inserted value. The escape takes exactly four hex digits, so the
    // letter after it is a character of its own.
    const QString a = QStringLiteral("\u2460A"), b = QStringLiteral("\u2461B"), c = QStringLiteral("\u2462C");
    // Each entry pairs a member's name with its filled text and the values expected in it. The
    // numbers differ from entry to entry and are large enough not to occur in a wording by chance.
    // A new parametrised text has to be added here to be covered.
    return {
        {"hoursRemaining", {t.hoursRemaining(9001), {"9001"}}},
        {"minutesRemaining", {t.minutesRemaining(9002), {"9002"}}},
        {"countOnly", {t.countOnly(9003), {"9003"}}},
        {"referralEarnUpTo", {t.referralEarnUpTo(9004), {"9004"}}},
        {"promoCodeApplied", {t.promoCodeApplied(a, 9005), {a, "9005"}}},
        {"cashbackPercentAfterPayment", {t.cashbackPercentAfterPayment(9006), {"9006"}}},
        {"cashbackAmountAfterPayment", {t.cashbackAmountAfterPayment(a), {a}}},
        {"nextCheckIn", {t.nextCheckIn(9008), {"9008"}}},
        {"pleaseWaitSeconds", {t.pleaseWaitSeconds(9009), {"9009"}}},
        {"monthlyUsageLimit", {t.monthlyUsageLimit(9010, 9011), {"9010", "9011"}}},
        {"moreUnreadInInbox", {t.moreUnreadInInbox(9012), {"9012"}}},
        {"minutesUnit", {t.minutesUnit(9013), {"9013"}}},
        {"referralShareText", {t.referralShareText(a, c), {a, c}}},
        {"referralShareTextWithDownload", {t.referralShareTextWithDownload(a, b, c), {a, b, c}}},
        {"minutesAgo", {t.minutesAgo(9015), {"9015"}}},
        {"resendCodeIn", {t.resendCodeIn(a), {a}}},
        {"hoursAgo", {t.hoursAgo(9017), {"9017"}}},
        {"daysAgo", {t.daysAgo(9018), {"9018"}}},
        {"hoursUnit", {t.hoursUnit(a), {a}}},
        {"daysUnit", {t.daysUnit(a), {a}}},
        {"daysPackage", {t.daysPackage(9021), {"9021"}}},
        {"logEntryCount", {t.logEntryCount(9022), {"9022"}}},
        {"noOrdersWithStatus", {t.noOrdersWithStatus(a), {a}}},
        {"extraDaysFree", {t.extraDaysFree(9024), {"9024"}}},
        {"startJourneyWith", {t.startJourneyWith(a), {a}}},
        {"appDescription", {t.appDescription(a), {a}}},
        {"expiredOn", {t.expiredOn(a), {a}}},
        {"expiresOn", {t.expiresOn(a), {a}}},
        {"waitBeforeNextMessage", {t.waitBeforeNextMessage(9029), {"9029"}}},
        {"aboutApp", {t.aboutApp(a), {a}}},
    };
}

// Every locale must show each value exactly once and keep the order of the arguments, so a
// translation that drops, repeats or swaps a placeholder fails here.
TEST(L10nFormats, EveryLocaleInsertsEachValueOnceInArgumentOrder)
{
    for (const auto &t : allLocales()) {
        // Being carried means the locale or its parent has the text, so an English fallback can't
        // pass for a translation.
        EXPECT_TRUE(t->carries("aboutApp")) << t->localeName().toStdString();
        for (const auto &[member, filled] : filledWithMarkers(*t)) {
            const auto &[text, values] = filled;
            SCOPED_TRACE(t->localeName().toStdString() + " " + member + ": " + text.toStdString());
            // Marks where the search for the next value begins. If "9010" is found at 20, the
            // search for "9011" starts at 24, so a value standing before its predecessor isn't
            // found.
            qsizetype from = 0;
            for (const QString &v : values) {
                EXPECT_EQ(text.count(v), 1);
                const qsizetype at = text.indexOf(v, from);
                // A value that isn't found gives -1, which is below any start position and fails
                // here.
                EXPECT_GE(at, from);
                from = at + v.size();
            }
            // None of the values contains a brace, so one left in the text must belong to the
            // template.
            EXPECT_FALSE(text.contains(QLatin1Char('{'))) << "unfilled placeholder";
        }
    }
}

// Numbers look the same in every locale: 1000 is neither "1,000" nor "1.000", and Arabic or
// Persian digits aren't used for inserted values.
TEST(L10nFormats, WholeNumbersAreAsciiDigitsWithoutGrouping)
{
    for (const auto &t : allLocales()) {
        SCOPED_TRACE(t->localeName().toStdString());
        EXPECT_TRUE(t->logEntryCount(1000).contains(QStringLiteral("1000")));
        EXPECT_TRUE(t->logEntryCount(1234567).contains(QStringLiteral("1234567")));
        EXPECT_TRUE(t->minutesAgo(5).contains(QLatin1Char('5')));
        // This text is the bare number, so the whole string can be compared, minus sign included.
        EXPECT_EQ(t->countOnly(30), QStringLiteral("30"));
        EXPECT_EQ(t->countOnly(-7), QStringLiteral("-7"));
        EXPECT_TRUE(t->monthlyUsageLimit(12, 100).contains(QStringLiteral("12G/100G")));
    }
}

// A value that looks like a placeholder must stay as it is. Filling one placeholder after another
// over the growing text would break this, since a later step would replace what an earlier one had
// inserted.
TEST(L10nFormats, ValuesAreInsertedWithoutRescanning)
{
    auto en = texts("en");
    EXPECT_EQ(en->promoCodeApplied(QStringLiteral("{percent}"), 5), QStringLiteral("Applied {percent} (5% off)"));
    // The second value is spelled like a placeholder and the first like a QString::arg marker.
    // Both must survive the insertion of the values that come after them.
    EXPECT_EQ(en->referralShareTextWithDownload(QStringLiteral("%1"), QStringLiteral("{website}"), QStringLiteral("{code}")),
              QStringLiteral("Use my referral code %1: download directly from {website} or check official website {code}"));
    EXPECT_EQ(en->aboutApp(QStringLiteral("{n} %2")), QStringLiteral("About {n} %2"));
    // An empty value is inserted as nothing, and the spaces on both sides of it remain.
    EXPECT_EQ(en->noOrdersWithStatus(QString()), QStringLiteral("No  orders found"));
    EXPECT_EQ(texts("ar")->aboutApp(QStringLiteral("Tarnvale")), QStringLiteral("حول Tarnvale"));
}

// Fixes complete sentences, including word order, punctuation and the position of the percent
// sign, which the marker test leaves open.
TEST(L10nFormats, WordingsOfNamedLocales)
{
    struct Case {
        const char *locale;
        // Holds the finished text, since the members take different arguments and one pointer type
        // couldn't cover them all.
        QString text;
        const char *expected;
    };
    auto en = texts("en"), de = texts("de"), ar = texts("ar"), zh = texts("zh"), sg = texts("zh_SG"), ru = texts("ru"),
         id = texts("id"), tr = texts("tr"), fr = texts("fr"), ja = texts("ja");
    // These texts have a single form and don't bend with the count: Russian has the plural noun
    // even for 1 hour. Punctuation belongs to the locale as well: zh uses full-width brackets
    // around the discount, Turkish puts the percent sign before the number, and Arabic uses its
    // own percent sign.
    const Case cases[] = {
        {"en", en->hoursAgo(1), "1h ago"},
        {"en", en->minutesUnit(3), "3m"},
        {"en", en->promoCodeApplied("ABCD1234", 0), "Applied ABCD1234 (0% off)"},
        {"ru", ru->hoursAgo(1), "1 часов назад"},
        {"de", de->hoursAgo(1), "Vor 1 Std."},
        {"de", de->hoursRemaining(4), "4 Stunden verbleibend"},
        {"de", de->promoCodeApplied("X", 10), "X angewendet (10% Rabatt)"},
        {"de", de->monthlyUsageLimit(12, 100), "Monatliches Nutzungslimit: 12G/100G"},
        {"de", de->resendCodeIn("42"), "Code erneut senden in 42 s"},
        {"de", de->noOrdersWithStatus("Offen"), "Keine Offen-Bestellungen gefunden"},
        {"de", de->daysPackage(30), "30-Tage-Paket"},
        {"de", de->aboutApp("Tarnvale"), "Über Tarnvale"},
        {"ar", ar->hoursRemaining(4), "متبقي 4 ساعة"},
        {"ar", ar->minutesAgo(5), "منذ 5 د"},
        {"ar", ar->promoCodeApplied("X", 10), "تم تطبيق X (خصم 10٪)"},
        {"ar", ar->resendCodeIn("42"), "إعادة إرسال الرمز خلال 42ث"},
        {"ar", ar->expiresOn("2025-01-02"), "تنتهي في 2025-01-02"},
        {"zh", zh->monthlyUsageLimit(12, 100), "每月用量上限：12G/100G"},
        {"zh_SG", sg->monthlyUsageLimit(12, 100), "每月用量上限：12G/100G"},
        {"zh", zh->promoCodeApplied("X", 10), "已套用 X（10% 折扣）"},
        {"zh_SG", sg->promoCodeApplied("X", 10), "已使用 X（优惠 10%）"},
        {"zh", zh->pleaseWaitSeconds(3), "請稍候… 3 秒"},
        {"zh_SG", sg->pleaseWaitSeconds(3), "请稍候... 3 秒"},
        {"zh", zh->expiresOn("D"), "到期日期：D"},
        {"zh_SG", sg->expiresOn("D"), "到期日期：D"},
        {"zh_SG", sg->noOrdersWithStatus("已完成"), "没有找到已完成订单"},
        {"zh_SG", sg->moreUnreadInInbox(4), "收件箱里还有 4 条未读通知"},
        {"id", id->resendCodeIn("30"), "Kirim ulang kode dalam 30d"},
        {"id", id->expiresOn("D"), "Kadaluarsa pada D"},
        {"tr", tr->cashbackPercentAfterPayment(5), "Ödemeden sonra %5 cüzdanınıza iade edilecek."},
        {"tr", tr->nextCheckIn(9), "Sonraki kontrol: 9 sn"},
        {"fr", fr->moreUnreadInInbox(2), "Autres avis non lus dans votre boîte de réception : 2"},
        {"ja", ja->nextCheckIn(9), "9秒後に再確認します"},
        {"ja", ja->promoCodeApplied("X", 10), "X を適用しました（10%オフ）"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.locale;
    // Only the fragment around the percent sign is checked, not the whole sentence.
    EXPECT_TRUE(fr->referralEarnUpTo(7).contains(QStringLiteral("7 %")));
    EXPECT_TRUE(texts("fa")->cashbackPercentAfterPayment(7).contains(QStringLiteral("7٪")));
    EXPECT_TRUE(de->appDescription("Tarnvale").startsWith(QStringLiteral("Tarnvale ist ein VPN-Client von Brenmoor")));
}

TEST(L10nPlainTexts, EnglishWordingsAndLineBreaks)
{
    auto en = texts("en");
    EXPECT_EQ(en->signIn(), QStringLiteral("Sign In"));
    EXPECT_EQ(en->appName(), QStringLiteral("Tarnvale"));
    // The ranges are written with en dashes, not hyphens, and the comparison is exact.
    EXPECT_EQ(en->usernameRule(), QStringLiteral("Use 8–20 characters: letters (A–Z, a–z) and digits (0–9) only"));
    // The line break is a real newline within the text, directly before the bullet.
    EXPECT_TRUE(en->commissionClearingExplanation().contains(QStringLiteral("refunded:\n• Apple Pay")));
    EXPECT_EQ(en->noNetworkConnectionContact(QStringLiteral("help@example.com")),
              QStringLiteral(
                  "No network connection. Please check your Wi-Fi or mobile data. For assistance, contact: help@example.com"));
}

// The profile screen's two banners: English as written, every other locale its own wording,
// the website's owner named in each.
TEST(L10nPlainTexts, LogoutFailureAndLocalDemoNoticeInEveryLocale)
{
    auto en = texts("en");
    EXPECT_EQ(en->logoutFailed(), QStringLiteral("Logout failed"));
    EXPECT_EQ(en->localDemoOnly(), QString::fromUtf8("Local demo only — no Brenmoor website is configured."));
    QSet<QString> seen;
    for (const auto &t : allLocales()) {
        SCOPED_TRACE(t->localeName().toStdString());
        EXPECT_TRUE(t->localDemoOnly().contains(QStringLiteral("Brenmoor")));
        // English is the reference for the comparisons below and would fail against itself.
        if (t->localeName() == QLatin1String("en"))
            continue;
        EXPECT_NE(t->logoutFailed(), en->logoutFailed());
        EXPECT_NE(t->localDemoOnly(), en->localDemoOnly());
        seen.insert(t->localDemoOnly());
    }
    // 27 locales less English leave 26. A set keeps equal strings once, so two locales with the
    // same notice would give a smaller size.
    EXPECT_EQ(seen.size(), 26); // no locale copies another's notice
}

// A sign-in whose profile could not be read after it is told in the language shown.
TEST(L10nPlainTexts, AProfileReadThatFailedAfterASignInIsToldInEveryLocale)
{
    auto en = texts("en");
    EXPECT_EQ(en->profileReadAfterLoginFailed(), QStringLiteral("Failed to retrieve user profile after login"));
    QSet<QString> seen;
    for (const auto &t : allLocales()) {
        SCOPED_TRACE(t->localeName().toStdString());
        // Trimmed first, so a text made only of spaces counts as missing.
        EXPECT_FALSE(t->profileReadAfterLoginFailed().trimmed().isEmpty());
        if (t->localeName() == QLatin1String("en"))
            continue;
        EXPECT_NE(t->profileReadAfterLoginFailed(), en->profileReadAfterLoginFailed());
        seen.insert(t->profileReadAfterLoginFailed());
    }
    EXPECT_EQ(seen.size(), 26); // each its own wording
}

// A sign-in this device cannot remember and a sign-out whose data stays on it are told in the
// language shown, each locale in its own words.
TEST(L10nPlainTexts, TheSessionKeepingNoticesAreToldInEveryLocale)
{
    using Member = QString (AppLocalizations::*)() const;
    // The name is there only for the trace; the call itself goes through the pointer, so a renamed
    // member breaks the build and not the run.
    const std::pair<const char *, Member> members[] = {
        {"signInNotRemembered", &AppLocalizations::signInNotRemembered},
        {"accountDataKeptOnDevice", &AppLocalizations::accountDataKeptOnDevice},
    };
    auto en = texts("en");
    for (const auto &[name, member] : members) {
        SCOPED_TRACE(name);
        // A fresh set for each member, so that wordings of one notice aren't counted towards the
        // other.
        QSet<QString> seen;
        for (const auto &t : allLocales()) {
            SCOPED_TRACE(t->localeName().toStdString());
            EXPECT_FALSE(((*t).*member)().trimmed().isEmpty());
            if (t->localeName() == QLatin1String("en"))
                continue;
            EXPECT_NE(((*t).*member)(), ((*en).*member)());
            seen.insert(((*t).*member)());
        }
        EXPECT_EQ(seen.size(), 26);
    }
}

TEST(L10nPlainTexts, SharedWordingsAndMembersThatShareEnglish)
{
    // Bank terms and similar texts that are the same in all locales. They are named as strings
    // because carries() and textByName() look members up by name.
    const char *sameEverywhere[] = {"clabe", "iban", "swiftBic", "referralDistance1", "hintIban", "helpEur", "helpJpy"};
    auto en = texts("en");
    for (const auto &t : allLocales())
        for (const char *m : sameEverywhere) {
            // Equality with English alone would also hold for a fallback, so this first makes sure
            // that the text is really carried.
            EXPECT_TRUE(t->carries(m)) << t->localeName().toStdString() << " " << m;
            EXPECT_EQ(t->textByName(m), en->textByName(m));
        }
    auto zh = texts("zh"), sg = texts("zh_SG"), tr = texts("tr");
    // The long and the short version are separate members, and zh words them differently.
    EXPECT_EQ(zh->passwordsDoNotMatch(), QStringLiteral("兩次輸入的密碼不一致"));
    EXPECT_EQ(zh->passwordsDoNotMatchShort(), QStringLiteral("密碼不一致"));
    EXPECT_EQ(sg->passwordsDoNotMatchShort(), QStringLiteral("密码不一致"));
    EXPECT_EQ(tr->nameLabelAlt(), QStringLiteral("Ad"));
    // Two members with related names must not be merged: zh has one word for support as such and
    // another for the sender of support messages.
    EXPECT_EQ(zh->support(), QStringLiteral("支援"));
    EXPECT_EQ(zh->supportSender(), QStringLiteral("客服"));
    EXPECT_EQ(sg->supportSender(), QStringLiteral("客服"));
    // English wording where the locale shows English, and for the Chinese-only texts.
    EXPECT_EQ(texts("de")->dashboard(), QStringLiteral("Dashboard"));
    // French shows English here, while both Chinese locales have a wording of their own.
    EXPECT_EQ(texts("fr")->appReady(), QStringLiteral("App ready"));
    EXPECT_EQ(zh->appReady(), QStringLiteral("應用程式就緒"));
    EXPECT_EQ(sg->appReady(), QStringLiteral("应用就绪"));
}

// A locale table with some texts taken out, to show where a missing text comes from.
struct PartialCatalog : TextCatalog {
    // Opens the base catalog to a table made by the test, where the other tests get their catalogs
    // through a locale code.
    PartialCatalog(const l10n::LocaleTable &table) : TextCatalog(table) {}
};

// A copy of a real locale table with the named texts removed and the parent set by the test. The
// table points into the texts vector beside it, so the struct should stay where it was built: the
// table of a copy would still point at the strings of the source. The code and the names must
// exist, since the lookup results are used directly.
struct PartialTable {
    PartialTable(const char *code, const l10n::LocaleTable *parent, std::initializer_list<const char *> missing)
    {
        const l10n::LocaleTable *base = l10n::findLocaleTable(code);
        // The table holds a bare pointer with no length, so the number of entries is worked out as
        // the highest index of a text member plus one. A highest index of 9 gives 10 entries.
        int textCount = 0;
        for (int i = 0; i < l10n::kMemberCount; ++i) {
            const auto kind = l10n::kMembers[i].kind;
            // Both kinds keep their strings in the texts array; indexes of other kinds are left
            // out of the count.
            if (kind == l10n::MemberKind::Text || kind == l10n::MemberKind::Contact)
                textCount = std::max(textCount, l10n::kMembers[i].index + 1);
        }
        // Copies the pointers and not the characters, so entries can be set to null here while the
        // real table stays as it is.
        texts.assign(base->texts, base->texts + textCount);
        for (const char *name : missing)
            texts[l10n::findMember(name)->index] = nullptr;
        // The whole table is copied first and the two fields are replaced after it; the other way
        // round the copy would overwrite them.
        table = *base;
        table.parent = parent;
        table.texts = texts.data();
    }
    std::vector<const char *> texts;
    l10n::LocaleTable table;
};

// The lookup takes three steps: the locale's own table, then its parent, then English. carries()
// covers the first two, while textByName() goes all the way.
TEST(L10nPlainTexts, MissingTextsComeFromTheParentThenFromEnglish)
{
    // Without a parent, a text missing here goes straight to English.
    PartialTable de("de", nullptr, {"signIn"});
    PartialCatalog deTexts(de.table);
    EXPECT_FALSE(deTexts.carries("signIn"));
    EXPECT_EQ(deTexts.textByName("signIn"), QStringLiteral("Sign In"));
    EXPECT_TRUE(deTexts.carries("themeLight"));
    EXPECT_EQ(deTexts.textByName("themeLight"), QStringLiteral("Hell"));

    // zh_SG looks in zh first, then in English.
    PartialTable zh("zh", nullptr, {"signIn"});
    // Points at the zh table above, which must therefore be declared first, so that it is still
    // alive while this one is in use.
    PartialTable sg("zh_SG", &zh.table, {"cancel", "signIn"});
    PartialCatalog sgTexts(sg.table);
    // Still carried although zh_SG has no entry, because the parent has one.
    EXPECT_TRUE(sgTexts.carries("cancel"));
    EXPECT_EQ(sgTexts.textByName("cancel"), QStringLiteral("取消"));
    // Missing in both tables, so only English is left to answer.
    EXPECT_FALSE(sgTexts.carries("signIn"));
    EXPECT_EQ(sgTexts.textByName("signIn"), QStringLiteral("Sign In"));
    // A name that no member has gives an empty string, not an error.
    EXPECT_EQ(sgTexts.textByName("noSuchMember"), QString());
}

} // namespace
} // namespace tv
