/*
 * Checks how free-form country input becomes a code, a flag and a name in the reader's language.
 * The steps build on one another: a name or alias is first reduced to a two-letter code, and the
 * flag and the localized name are then derived from that code. Input that resolves to no known
 * country is not an error; it comes back as text or as a white flag. The sizes and contents of the
 * underlying tables are pinned too, so a change in the data shows up here.
 */
#include <gtest/gtest.h>

#include "l10n/region/country.h"

using namespace tv;

namespace {

// The expectations hold non-ASCII names, so literals are decoded explicitly as UTF-8.
QString u(const char *s) { return QString::fromUtf8(s); }

TEST(CountryCode, NamesAliasesAndCodes)
{
    // Case and outer spaces do not matter. A name missing from the English table is returned in
    // upper case, as "Deutschland" shows, so a result is not necessarily a two-letter code.
    const std::pair<const char *, const char *> cases[] = {{"uk", "GB"},
                                                           {"United Kingdom", "GB"},
                                                           {"Great Britain", "GB"},
                                                           {"Türkiye", "TR"},
                                                           {"turkey", "TR"},
                                                           {"us", "US"},
                                                           {" us ", "US"},
                                                           {"Deutschland", "DEUTSCHLAND"},
                                                           {"Hong Kong SAR China", "HK"},
                                                           {"côte d’ivoire", "CI"},
                                                           {"Åland Islands", "AX"},
                                                           {"antigua & barbuda", "AG"},
                                                           {"", ""}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(countryCodeOf(u(in)), u(out)) << in;
}

TEST(CountryCode, TablesHaveTheirCldrSize)
{
    // There are more names than codes because several names may share one, as "United Kingdom" and
    // "Great Britain" do.
    EXPECT_EQ(countryNameToCode().size(), 256);
    EXPECT_EQ(knownCountryCodes().size(), 249);
    EXPECT_TRUE(knownCountryCodes().contains("AQ"));
    EXPECT_FALSE(knownCountryCodes().contains("XK"));
    // Larger than the country set: it also holds regions such as "001" and the code "ZZ". The
    // checks on the first and last entry pin the order.
    EXPECT_EQ(TerritoryNames::english().entries().size(), 295u);
    EXPECT_EQ(TerritoryNames::english().entries().front().code, "001");
    EXPECT_EQ(TerritoryNames::english().entries().back().code, "ZZ");
    // Lookup by code ignores case.
    EXPECT_EQ(TerritoryNames::english()["cq"]->name, "Sark");
    EXPECT_EQ(TerritoryNames::english()["TR"]->name, u("Türkiye"));
}

TEST(CountryFlag, RegionalIndicatorsOrWhiteFlag)
{
    // Each letter maps to U+1F1E6 plus its place after A: D is 3 and gives U+1F1E9, E is 4 and
    // gives U+1F1EA.
    EXPECT_EQ(countryFlagEmoji("de"), u("\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(countryFlagEmoji("Japan"), u("\U0001F1EF\U0001F1F5"));
    EXPECT_EQ(countryFlagEmoji("GB"), u("\U0001F1EC\U0001F1E7"));
    EXPECT_EQ(countryFlagEmoji("ZZ"), u("\U0001F1FF\U0001F1FF")); // any two letters make a pair
    EXPECT_EQ(countryFlagEmoji("Deutschland"), u("\U0001F3F3\uFE0F"));
    EXPECT_EQ(countryFlagEmoji(""), u("\U0001F3F3\uFE0F"));
    // Two characters are not enough; both must be letters.
    EXPECT_EQ(countryFlagEmoji("1A"), u("\U0001F3F3\uFE0F"));
}

TEST(LocalizedCountryName, PicksTheTableByLanguageAndScript)
{
    struct Case {
        const char *country, *tag, *expected;
    };
    // For Chinese, the script Hans or the regions SG and MY select the simplified table, and a
    // bare "zh" gets the traditional one. Tags may use either separator, case and outer spaces. A
    // country that is not known comes back as it was given.
    const Case cases[] = {
        {"JP", "de-DE", "Japan"},
        {"GB", "en", "United Kingdom"},
        {"TR", "en_US", "Türkiye"},
        {"HK", "en", "Hong Kong"}, // the short form, not "Hong Kong SAR China"
        {"MO", "en", "Macao"},
        {"Hong Kong", "de", "Hongkong"},
        {"AE", "zh-Hans-CN", "阿拉伯联合酋长国"},
        {"AE", "zh_SG", "阿拉伯联合酋长国"},
        {"AE", "zh-my-x", "阿拉伯联合酋长国"},
        {"AE", "zh_TW", "阿拉伯聯合大公國"},
        {"AE", "zh", "阿拉伯聯合大公國"},
        {"AE", "zh-Hant-TW", "阿拉伯聯合大公國"},
        {"JP", "sv-SE", "Japan"}, // no Swedish table: English
        {"JP", " JA_jp ", "日本"},
        {"Narnia", "en", "Narnia"},
        {"001", "en", "001"}, // a region, not a country
        {"XK", "en", "XK"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localizedCountryName(u(c.country), u(c.tag)), u(c.expected)) << c.country << " " << c.tag;
}

TEST(LocalizedCountryName, EveryLanguageTableNamesEveryCountry)
{
    const char *tables[] = {"ar", "bn", "de", "en", "es", "fa", "fil", "fr", "hi", "id", "it", "ja", "jv",     "km",
                            "ko", "ms", "my", "pt", "ru", "ta", "te",  "th", "tr", "ur", "vi", "zh", "zh_Hans"};
    for (const char *t : tables) {
        const TerritoryNames *table = TerritoryNames::table(t);
        ASSERT_NE(table, nullptr) << t;
        EXPECT_EQ(TerritoryNames::table(t), table); // made once
        int named = 0;
        // The entry is tested before its name is read, since a table may lack a code. Up to nine
        // of the 249 codes may go unnamed.
        for (const QString &code : knownCountryCodes())
            named += (*table)[code] && !(*table)[code]->name.isEmpty();
        EXPECT_GE(named, 240) << t;
    }
}

} // namespace
