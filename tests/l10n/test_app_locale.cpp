// The locale the app picks from the system's tags and the user's choice.
#include <gtest/gtest.h>

#include "l10n/app_locale.h"

using namespace tv;

namespace {

TEST(AppLocale, SystemTagsAreReadAsWritten)
{
    const std::pair<const char *, const char *> cases[] = {
        {"zh", "zh"}, // bare Chinese stays traditional (QLocale would say Hans_CN)
        {"zh_TW.UTF-8", "zh"},
        {"zh-HK", "zh"},
        {"zh-Hans-TW", "zh_SG"}, // the script wins over the country
        {"zh_Hant_CN", "zh_SG"}, // China counts as simplified whatever the script says
        {"zh_SG.UTF-8", "zh_SG"},
        {"zh_MY", "zh_SG"},
        {"zh_CN.GB2312", "zh_SG"},
        {"ja_JP.UTF-8", "ja"},
        {"in_ID", "id"}, // a deprecated code
        {"jw_ID", "jv"},
        {"tl_PH.UTF-8", "en"}, // Tagalog is not offered, though CLDR files it under Filipino
        {"fil_PH", "fil"},
        {"iw_IL", "en"},
        {"pt_BR@euro", "pt"},
        {"sv_SE", "en"}, // not offered
        {"C", "en"},
    };
    for (const auto &[tag, expected] : cases) {
        const LocaleId l = resolveAppLocale(std::nullopt, systemPreferredLocales({tag}));
        EXPECT_EQ(l.identifier(), expected) << tag;
    }
    // The first offered entry of the list wins; the chosen setting beats the system.
    EXPECT_EQ(resolveAppLocale(std::nullopt, systemPreferredLocales({"sv_SE", "C", "zh_CN", "fr"})).identifier(), "zh_SG");
    EXPECT_EQ(resolveAppLocale(LocaleId::fromCode("de"), systemPreferredLocales({"ja"})).identifier(), "de");
}

} // namespace
