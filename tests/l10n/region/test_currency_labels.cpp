// The AUD and USD labels and prefixes each language's texts give.
#include <gtest/gtest.h>

#include "l10n/localization_scope.h"
#include "l10n/region/currency_labels.h"
#include "l10n/region/money_format.h"

using namespace tv;

namespace {

TEST(CurrencyLabels, PrefixesFollowTheLocalizedLabels)
{
    // Null brings back the built-in labels, which gives a known start whatever ran before.
    applyCurrencyLabels(nullptr);
    EXPECT_EQ(audLabel(), "AUD");
    EXPECT_EQ(audPrefix(), "A$");
    EXPECT_EQ(usdPrefix(), "US$");
    LocalizationScope scope;
    for (const char *code : {"en", "ja", "ar", "zh_SG"}) {
        scope.setLocaleCode(code);
        const AppLocalizations *texts = scope.texts();
        applyCurrencyLabels(texts);
        const QString aud = texts->audLabel();
        // An empty label, or one that is just the code, gives the symbol prefix; another label is
        // used with a space after it.
        EXPECT_EQ(audPrefix(), aud.isEmpty() || aud == "AUD" ? QString("A$") : aud + ' ') << code;
        const QString usd = texts->usdLabel();
        EXPECT_EQ(usdPrefix(), usd.isEmpty() || usd == "USD" ? QString("US$") : usd + ' ') << code;
    }
    // The labels outlive this test, so the defaults are restored for the tests that follow.
    applyCurrencyLabels(nullptr);
}

} // namespace
