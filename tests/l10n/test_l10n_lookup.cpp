// Which text object a locale gets, the delegate's answers, the root view's Chinese resolution
// and the scope that hands the current object to views.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/supported_locales.h"

namespace tv {
namespace {

// Takes the code as plain Latin-1 text, so the case tables below can hold C strings. It doesn't
// call canonical() itself; the test of deprecated subtags does that explicitly on the result.
LocaleId id(const char *code) { return LocaleId::fromCode(QString::fromLatin1(code)); }

// Each row goes through the delegate's full path: isSupported() must accept the locale, load()
// must return an object, and that object must name the expected text table. Only Singapore selects
// the Simplified table here. zh_CN and zh_MY get zh, because this lookup is plainer than the
// Chinese resolution tested further down.
TEST(L10nLookup, LocaleGivesTheTextObjectOfItsLanguage)
{
    // localeName is the name the loaded object reports, which often differs from the request:
    // in_ID asks by a deprecated code and is answered by id, and pt_BR loses its region and is
    // answered by pt.
    struct Case {
        const char *locale;
        const char *localeName;
    };
    const Case cases[] = {
        {"zh_SG", "zh_SG"},
        {"zh_Hans_SG", "zh_SG"},
        {"zh_Hant_SG", "zh_SG"}, // script never looked at
        {"zh", "zh"},
        {"zh_TW", "zh"},
        {"zh_HK", "zh"},
        {"zh_CN", "zh"},
        {"zh_MY", "zh"},
        {"in", "id"},
        {"in_ID", "id"},
        {"jw", "jv"},
        {"jw_ID", "jv"},
        {"en", "en"},
        {"en_US", "en"},
        {"en_GB", "en"},
        {"pt_BR", "pt"},
        {"pt_PT", "pt"},
        {"fil_PH", "fil"},
        {"ar_EG", "ar"},
        {"my_BU", "my"},
        {"EN-gb", "en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_TRUE(AppLocalizations::delegate().isSupported(id(c.locale)));
        auto texts = AppLocalizations::delegate().load(id(c.locale));
        // Fatal on purpose, since the next line dereferences the pointer.
        ASSERT_TRUE(texts);
        EXPECT_EQ(texts->localeName(), QString::fromLatin1(c.localeName));
    }
}

// Compares texts that differ between the scripts with texts that don't. The zh_SG object must
// answer in both cases, so a caller can't tell which table a wording came from.
TEST(L10nLookup, TwoChineseScriptsWordApartAndSimplifiedFallsBackToTraditional)
{
    auto sg = resolveAppLocalizations(id("zh_SG"));
    auto tw = resolveAppLocalizations(id("zh_TW"));
    EXPECT_EQ(sg->logout(), QStringLiteral("退出登录"));
    EXPECT_EQ(tw->logout(), QStringLiteral("登出"));
    EXPECT_EQ(sg->removeDevice(), QStringLiteral("移除设备"));
    EXPECT_EQ(tw->removeDevice(), QStringLiteral("移除裝置"));
    // Written alike in both scripts: zh_SG carries no text of its own and shows zh's.
    EXPECT_EQ(sg->cancel(), QStringLiteral("取消"));
    // The count words follow the same rule as plain texts: the day word is the same in both
    // scripts, while the hour word differs and so has to come from zh_SG itself.
    EXPECT_EQ(sg->dayUnit(3), QStringLiteral("天"));
    EXPECT_EQ(sg->hourUnit(3), QStringLiteral("小时"));
    EXPECT_EQ(tw->hourUnit(3), QStringLiteral("小時"));
}

// The two delegate calls must agree: a code that isSupported() turns down also makes load() throw,
// and no English object is handed out instead. The empty code is refused like an unknown one.
TEST(L10nLookup, UnofferedLanguagesAreRefusedWithTheirCanonicalCode)
{
    for (const char *code : {"he", "iw", "iw_IL", "yi", "xx", ""}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(AppLocalizations::delegate().isSupported(id(code)));
        EXPECT_THROW(AppLocalizations::delegate().load(id(code)), UnsupportedLocaleError);
    }
    try {
        resolveAppLocalizations(id("iw_IL"));
        // Reached only if nothing was thrown; without it the test would pass silently in that
        // case.
        FAIL() << "no error";
    } catch (const UnsupportedLocaleError &e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The message names he_IL although iw_IL was asked for, which shows that the
        // code is made canonical before it is reported.
        EXPECT_EQ(message.rfind("AppLocalizations.delegate failed to load unsupported locale \"he_IL\".", 0), 0u) << message;
        // The prefix above is 68 characters long, so a size over 80 proves that more text follows
        // without fixing its wording.
        EXPECT_GT(message.size(), 80u); // goes on with the sentence asking for a report
    }
}

// Both objects are alive when their addresses are compared, so different pointers really mean
// different objects and not a reused allocation. Callers own what they get, and shouldReload() is
// false for another delegate as well as for the same one.
TEST(L10nLookup, EveryCallMakesANewObjectAndNothingReloads)
{
    auto a = resolveAppLocalizations(id("de"));
    auto b = resolveAppLocalizations(id("de"));
    EXPECT_NE(a.get(), b.get());
    AppLocalizationsDelegate other;
    EXPECT_FALSE(AppLocalizations::delegate().shouldReload(other));
    EXPECT_FALSE(AppLocalizations::delegate().shouldReload(AppLocalizations::delegate()));
}

// Language and region are replaced independently of each other: in_SG changes only its language
// and becomes id_SG, de_DD changes only its region and becomes de_DE. Subtag case is normalised
// too, so zh_hans_tw becomes zh_Hans_TW. Codes that need no change must come back as they went in.
TEST(L10nLookup, CanonicalCodesReplaceDeprecatedSubtags)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // Only the registry's deprecated subtags, no wider alias data (Tagalog stays Tagalog).
    const Case cases[] = {{"in", "id"},       {"iw", "he"},       {"ji", "yi"},        {"jw", "jv"},
                          {"mo", "ro"},       {"aam", "aas"},     {"kzj", "dtp"},      {"yuu", "yug"},
                          {"de_DD", "de_DE"}, {"my_BU", "my_MM"}, {"fr_FX", "fr_FR"},  {"zh_hans_tw", "zh_Hans_TW"},
                          {"fr_ZR", "fr_CD"}, {"in_SG", "id_SG"}, {"tl_PH", "tl_PH"},  {"sh", "sh"},
                          {"no_NO", "no_NO"}, {"zh_CN", "zh_CN"}, {"ar_001", "ar_001"}};
    // The input code is streamed into the failure message, because the loop has no trace of its
    // own to tell the rows apart.
    for (const Case &c : cases)
        EXPECT_EQ(id(c.in).canonical().identifier(), QString::fromLatin1(c.out)) << c.in;
}

// Pins the size, both ends and one middle entry of the list, then checks that supportedLocales()
// keeps the same order. Position 13 is zh_SG in both lists.
TEST(L10nLookup, SupportedLocalesAreTheDisplayNamesInOrder)
{
    const auto &names = languageDisplayNames();
    // Fatal, so that the fixed index 13 below is never read from a shorter list.
    ASSERT_EQ(names.size(), 27u);
    EXPECT_EQ(names.front(), std::make_pair(QStringLiteral("en"), QStringLiteral("English")));
    EXPECT_EQ(names[13], std::make_pair(QStringLiteral("zh_SG"), QStringLiteral("简体中文(新加坡)")));
    EXPECT_EQ(names.back(), std::make_pair(QStringLiteral("ur"), QStringLiteral("اردو")));
    const auto locales = supportedLocales();
    ASSERT_EQ(locales.size(), 27u);
    // The middle field, the script, is empty: zh_SG is told from zh by its region alone.
    EXPECT_EQ(locales[13], (LocaleId{QStringLiteral("zh"), {}, QStringLiteral("SG")}));
    // Every offered locale has texts of its own code.
    for (const LocaleId &l : locales)
        EXPECT_EQ(resolveAppLocalizations(l)->localeName(), l.identifier());
}

// An explicit Hans script gives Simplified even with the region TW. The regions CN, SG and MY give
// Simplified as well, and CN does so even against an explicit Hant. What remains of Chinese,
// including bare zh, is Traditional.
TEST(L10nLookup, ChineseSystemsResolveToTheirScript)
{
    const LocaleId simplified{QStringLiteral("zh"), {}, QStringLiteral("SG")};
    const LocaleId traditional{QStringLiteral("zh"), {}, {}};
    struct Case {
        const char *locale;
        // No value means that the resolver makes no choice, as for en_SG: the Singapore region
        // counts only together with the language zh.
        std::optional<LocaleId> expected;
    };
    const Case cases[] = {
        {"zh_Hans_TW", simplified}, {"zh_Hans", simplified}, {"zh_CN", simplified},  {"zh_SG", simplified},
        {"zh_MY", simplified},      {"zh_TW", traditional},  {"zh_HK", traditional}, {"zh_Hant_CN", simplified},
        {"zh", traditional},        {"en_SG", std::nullopt}, {"ja", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolveChineseLocale(id(c.locale)), c.expected) << c.locale;
    // A system that reports no locale is valid input and gets no choice either.
    EXPECT_EQ(resolveChineseLocale(std::nullopt), std::nullopt);
}

// Each role is compared with its full English wording, so two roles swapped in the adapter would
// show up, for example connectionFailure() and unableToConnectToServer(), which read alike.
TEST(L10nLookup, ErrorTextsMapEachRoleToItsText)
{
    auto en = resolveAppLocalizations(id("en"));
    const ErrorTexts &t = en->errorTexts();
    EXPECT_EQ(t.requestTimedOut(), QStringLiteral("Request timed out"));
    EXPECT_EQ(t.unableToConnectToServer(), QStringLiteral("Unable to connect to server"));
    EXPECT_EQ(t.secureConnectionFailed(), QStringLiteral("Secure connection failed"));
    EXPECT_EQ(t.serverReturnedEmptyResponse(), QStringLiteral("Server returned empty response"));
    EXPECT_EQ(t.invalidResponseFromServer(), QStringLiteral("Invalid response from server"));
    EXPECT_EQ(t.networkProblem(), QStringLiteral("Please check your internet connection"));
    EXPECT_EQ(t.serverMayBeUnavailable(), QStringLiteral("Server may be unavailable. Please try again later."));
    EXPECT_EQ(t.connectionFailure(), QStringLiteral("Connection failed"));
    EXPECT_EQ(t.genericFailure(), QStringLiteral("Something went wrong"));
    EXPECT_EQ(t.promoWithBalance(), QStringLiteral("Promo codes can't be combined with balance payments."));
    EXPECT_EQ(t.insufficientBalance(), QStringLiteral("Insufficient balance"));
    EXPECT_EQ(t.invalidPromoCode(), QStringLiteral("This promo code isn't valid or is no longer available."));
    // The adapter follows its object's locale.
    auto sg = resolveAppLocalizations(id("zh_SG"));
    EXPECT_EQ(sg->errorTexts().insufficientBalance(), QStringLiteral("余额不足，请充值后继续。"));
}

// Covers three ways to ask: from an object with no scope above it, from below a scope that is
// itself the QObject ancestor, and from below an object that a scope was attached to. The first
// gives null, as does asking with a null object.
TEST(L10nScope, ViewsFindTheNearestScopeAndNoneWithout)
{
    QObject orphan;
    EXPECT_EQ(AppLocalizations::of(&orphan), nullptr);
    EXPECT_EQ(AppLocalizations::of(nullptr), nullptr);

    LocalizationScope scope;
    // Declared after its parent, so it is destroyed first and detaches itself. In the reverse
    // order the scope would try to delete an object that lives on the stack.
    QObject child(&scope);
    QObject grandChild(&child);
    EXPECT_EQ(AppLocalizations::of(&grandChild), scope.texts());

    QObject root;
    QObject leaf(&root);
    LocalizationScope other;
    other.setLocaleCode(QStringLiteral("fr"));
    // The scope is no ancestor of root or leaf, so attachTo() is the only link by which leaf can
    // find it.
    other.attachTo(&root);
    ASSERT_NE(AppLocalizations::of(&leaf), nullptr);
    EXPECT_EQ(AppLocalizations::of(&leaf)->localeName(), QStringLiteral("fr"));
}

// A change of code and a change of texts are separate things: the scope compares the locale it
// resolves to, and only a different result replaces the object and emits textsChanged.
TEST(L10nScope, ReplacesTheTextsOnlyWhenTheResolvedLocaleChanges)
{
    LocalizationScope scope;
    EXPECT_EQ(scope.localeName(), QStringLiteral("en"));
    // Starts counting after the initial English texts are in place, so they don't add to the
    // total.
    QSignalSpy spy(&scope, &LocalizationScope::textsChanged);
    scope.setLocaleCode(QStringLiteral("zh_TW"));
    EXPECT_EQ(scope.localeName(), QStringLiteral("zh"));
    // Kept to compare identity: the same address after the next call shows that the object was
    // left alone, which an equal locale name wouldn't prove.
    AppLocalizations *zh = scope.texts();
    scope.setLocaleCode(QStringLiteral("zh_HK")); // same texts: nothing to rebuild
    EXPECT_EQ(scope.texts(), zh);
    scope.setLocaleCode(QStringLiteral("zh_Hans_CN")); // Simplified script reads zh_SG
    EXPECT_EQ(scope.localeName(), QStringLiteral("zh_SG"));
    scope.setLocaleCode(QStringLiteral("he")); // not offered: English, as default matching does
    EXPECT_EQ(scope.localeName(), QStringLiteral("en"));
    // Four codes were set but only three changed the texts: en to zh, zh to zh_SG and zh_SG to en.
    // The step from zh_TW to zh_HK stays silent.
    EXPECT_EQ(spy.count(), 3);
}

} // namespace
} // namespace tv
