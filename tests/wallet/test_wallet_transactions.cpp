// How wallet transactions are shown: direction and amount, colour and icon, title and age, and
// the direction filter.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "l10n/region/money_format.h"
#include "wallet/wallet_transactions.h"

using namespace tv;

namespace {

// Runs small JSON entries through the display functions and compares the results with tables of
// expected values, naming the failing entry by its JSON or its age. Direction is the base of the
// rest: the sign, the colour, the fallback title and the filter agree with what
// transactionIsCredit decides. Translated titles are expected from the localization object itself,
// so the tests pin which text is chosen, not its wording. The money prefix and the installed clock
// outlive a single test, so whoever changes them puts them back before ending.
const AppLocalizations &englishTexts() { return *Localization::instance()->texts(); }

} // namespace

TEST(WalletTransactions, DirectionAmountColourAndIcon)
{
    setAudPrefix("A$");
    const QColor green(0x4C, 0xAF, 0x50), red(0xF4, 0x43, 0x36);
    struct Case {
        const char *tx;
        bool credit;
        std::int64_t signedAmount;
        const char *text;
        int icon;
    };
    // A known type decides the direction whatever its case and overrules the sign, so "CREDIT"
    // with -500 shows as +500. Any other type leaves it to the sign: "refund" with -1234.7 is a
    // debit, while a zero, missing or non-numeric amount counts as a credit of 0. Fractions of a
    // cent are cut toward zero, 12.99 to 12 and -1234.7 to -1234. The icon goes by the reason
    // first: a commission and its reversal share one.
    const Case cases[] = {
        {R"({"type": "CREDIT", "amount": -500})", true, 500, "+A$5.00", 0xe8b0},
        {R"({"type": "debit", "amount": 500, "reason": "withdrawal"})", false, -500, "-A$5.00", 0xe15c},
        {R"({"amount": -250, "reason": "Purchase"})", false, -250, "-A$2.50", 0xe8cc},
        {R"({"amount": 0, "reason": "deposit"})", true, 0, "+A$0.00", 0xe147},
        {R"({"reason": "commission"})", true, 0, "+A$0.00", 0xe8b1},
        {R"({"type": "commission", "amount": 12.99, "reason": "commission_reversal"})", true, 12, "+A$0.12", 0xe8b1},
        {R"({"type": "refund", "amount": -1234.7, "reason": "promo_cashback"})", false, -1234, "-A$12.34", 0xe8f6},
        {R"({"type": 7, "amount": "100", "reason": "refund"})", true, 0, "+A$0.00", 0xe8b0},
    };
    for (const Case &c : cases) {
        const Json tx = parseJson(c.tx);
        EXPECT_EQ(transactionIsCredit(tx), c.credit) << c.tx;
        EXPECT_EQ(signedTransactionAmount(tx), c.signedAmount) << c.tx;
        EXPECT_EQ(transactionAmountText(tx), c.text) << c.tx;
        EXPECT_EQ(transactionColor(tx), c.credit ? green : red) << c.tx;
        EXPECT_EQ(transactionIcon(tx), c.icon) << c.tx;
    }
    // Another money prefix shows in the amount.
    setAudPrefix("AU$ ");
    // The minus sign goes before the prefix, and the prefix keeps its own trailing space.
    EXPECT_EQ(transactionAmountText(parseJson(R"({"type": "debit", "amount": 1234})")), "-AU$ 12.34");
    setAudPrefix("A$");
}

TEST(WalletTransactions, TitleByReasonAndProduct)
{
    // The number 12 stands before the text "12" on purpose: a lookup that converted ids would stop
    // at "Numbered".
    const Json products = parseJson(R"([{"id": 12, "name": "Numbered"}, {"id": "12", "name": "Monthly"},
                                        {"id": "13", "name": ""}, {"id": "14", "name": "Lifetime"}])");
    const QString purchase = englishTexts().purchase();
    struct Case {
        const char *tx;
        QString title;
    };
    // In the first row the reference is split at commas, "product:12" yields "12", and the
    // product's name "Monthly" is swapped for the translated package name. When any step fails,
    // the bare purchase label remains. Reason labels themselves ignore case, as "Purchase" and
    // "COMMISSION" show, and an unknown reason such as "refund" appears as it came.
    const Case cases[] = {
        {R"({"reason": "purchase", "reference": "order:7,product:12"})", purchase + ": " + englishTexts().monthlyPackage()},
        {R"({"reason": "purchase", "reference": "product:14"})", purchase + ": Lifetime Package"}, // unmapped name
        {R"({"reason": "Purchase", "reference": "order:7,product:12"})", purchase},                // case-sensitive lookup
        {R"({"reason": "purchase", "reference": "order:7, product:12"})", purchase},               // not trimmed
        {R"({"reason": "purchase", "reference": "product:13"})", purchase},                        // an empty name
        {R"({"reason": "purchase", "reference": "product:99"})", purchase},
        {R"({"reason": "purchase"})", purchase},
        {R"({"reason": "promo_cashback"})", englishTexts().promoCashback()},
        {R"({"reason": "COMMISSION"})", englishTexts().referralReward()},
        {R"({"reason": "commission_reversal"})", englishTexts().referralRewardReversed()},
        {R"({"reason": "refund"})", "refund"},
        // Without a reason the type names it, else the direction: no entry is untitled.
        {R"({"type": "withdrawal", "amount": -60000, "status": "pending"})", englishTexts().withdrawal()},
        {R"({"type": "debit", "amount": 500})", englishTexts().expense()},
        {R"({"type": "credit", "amount": 500})", englishTexts().income()},
        {R"({"amount": -5})", englishTexts().expense()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(transactionTitle(&englishTexts(), parseJson(c.tx), products), c.title) << c.tx;
    // Without a reason the icon falls back to the type as well, giving the one that the withdrawal
    // reason has.
    EXPECT_EQ(transactionIcon(parseJson(R"({"type": "withdrawal", "amount": -60000})")), 0xe15c);
    // The plan name follows the language of the texts given.
    LocalizationScope german;
    german.setLocaleCode(QStringLiteral("de"));
    // If both languages used the same plan name, the next check would pass even with the wrong
    // texts, so the test stops here.
    ASSERT_NE(german.texts()->monthlyPackage(), englishTexts().monthlyPackage());
    EXPECT_EQ(transactionTitle(german.texts(), parseJson(cases[0].tx), products),
              german.texts()->purchase() + ": " + german.texts()->monthlyPackage());
    // Numeric product ids never match the text taken from the reference.
    EXPECT_EQ(transactionTitle(&englishTexts(), parseJson(R"({"reason": "purchase", "reference": "product:12"})"),
                               parseJson(R"([{"id": 12, "name": "Numbered"}])")),
              purchase);
    // The first part starting with "product:" wins even when nothing follows it, so the later 5 is
    // not reached. An empty id is thus distinct from nullopt, which means there is no such part at
    // all.
    EXPECT_EQ(productIdFromReference("a,product:,product:5"), QString(""));
    EXPECT_EQ(productIdFromReference("order:1"), std::nullopt);
}

TEST(WalletTransactions, RelativeTime)
{
    VirtualClock clock;
    clock.setWallTime(Instant::parseIso8601("2024-06-30T12:00:00Z"));
    // The clock is a local object, so it has to be uninstalled before this test returns. Fixing
    // the time at noon UTC makes the literal timestamps below give the same ages on each run.
    Clock::setInstance(&clock);
    const Instant now = Instant::nowUtc();
    const auto ago = [&now](std::int64_t seconds) {
        return std::optional<QString>(now.addMillis(-seconds * 1000).toIso8601String());
    };
    struct Case {
        std::int64_t seconds;
        const char *text;
    };
    const std::int64_t day = 86400;
    // Each age is cut down to whole units, never rounded up: 90 minutes is 1 hour and 29 days is
    // 29 / 7 = 4 weeks. Months count 30 days and start at day 30, so 364 days is still 12 months;
    // years start at day 365, and 800 / 365 gives 2.
    const Case cases[] = {
        {30, "Just now"},          {59 * 60, "59 min ago"},    {90 * 60, "1 hour ago"},
        {26 * 3600, "Yesterday"},  {3 * day, "3 days ago"},    {7 * day, "1 week ago"},
        {29 * day, "4 weeks ago"}, {30 * day, "1 month ago"},  {364 * day, "12 months ago"},
        {365 * day, "1 year ago"}, {800 * day, "2 years ago"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relativeTimeText(ago(c.seconds)), c.text) << c.seconds;
    // No zone designator: read as UTC.
    EXPECT_EQ(relativeTimeText(QString("2024-06-30T09:00:00")), "3 hours ago");
    EXPECT_EQ(relativeTimeText(std::nullopt), "");
    EXPECT_EQ(relativeTimeText(QString("")), "");
    // Text that cannot be read as a time is shown unchanged rather than dropped.
    EXPECT_EQ(relativeTimeText(QString("yesterday-ish")), "yesterday-ish");
    // A numeric zone offset is not converted either: the text comes back whole, where a conversion
    // would have given 11 hours.
    EXPECT_EQ(relativeTimeText(QString("2024-06-30T09:00:00+08:00")), "2024-06-30T09:00:00+08:00");
    // In the user's language.
    LocalizationScope german;
    german.setLocaleCode(QStringLiteral("de"));
    // The thresholds are the same as without a texts argument; only the wording changes.
    EXPECT_EQ(relativeTimeText(ago(48 * 60), german.texts()), "vor 48 Min.");
    EXPECT_EQ(relativeTimeText(ago(26 * 3600), german.texts()), "Gestern");
    EXPECT_EQ(relativeTimeText(ago(800 * day), german.texts()), "vor 2 Jahren");
    // Must run before the local clock is destroyed, or the process would keep a dangling pointer
    // to it.
    Clock::setInstance(nullptr);
}

TEST(WalletTransactions, FilterKeepsTheReplyOrder)
{
    // The entries mix both ways of finding a direction: "a" is a debit by its sign, "b" and "d" go
    // by their type, and "c", with neither, counts as a credit.
    const auto list = parseJson(R"([{"id": "a", "amount": -1}, {"id": "b", "type": "credit", "amount": 5},
                                    {"id": "c"}, {"id": "d", "type": "DEBIT", "amount": 9}])")
                          .get<std::vector<Json>>();
    // Joining the ids lets one string comparison check both which entries were kept and their
    // order.
    const auto ids = [](const std::vector<Json> &l) {
        QString s;
        for (const Json &t : l)
            s += QString::fromStdString(t["id"].get<std::string>());
        return s;
    };
    EXPECT_EQ(ids(filteredTransactions(list, "all")), "abcd");
    EXPECT_EQ(ids(filteredTransactions(list, "credit")), "bc");
    EXPECT_EQ(ids(filteredTransactions(list, "debit")), "ad");
}
