// Money texts: cents with two decimals after the AUD prefix the language gives.
#include <gtest/gtest.h>

#include "l10n/region/money_format.h"

using namespace tv;

namespace {

TEST(FormatAudCents, TwoDecimalsAfterThePrefix)
{
    const std::pair<double, const char *> cases[] = {
        {0, "A$0.00"}, {5, "A$0.05"}, {123456, "A$1234.56"}, {-250, "A$-2.50"}, {100000000, "A$1000000.00"}};
    for (const auto &[cents, text] : cases)
        EXPECT_EQ(formatAudCents(cents), QString::fromUtf8(text)) << cents;

    setAudPrefix(QString::fromUtf8("澳元 "));
    EXPECT_EQ(formatAudCents(1234), QString::fromUtf8("澳元 12.34"));
    setAudPrefix(QStringLiteral("A$"));
}

} // namespace
