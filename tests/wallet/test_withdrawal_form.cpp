// The withdrawal form without its view: summary arithmetic and its rounding, the field checks,
// the filled check and the request assembled per currency.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "wallet/withdrawal_form.h"

using namespace tv;

// The cases list only the inputs they fill; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Hands rules, field values and currency codes straight to the form's functions and compares the
// results with tables. The currency's table entry steers the field checks, the filled check and
// the request alike: it settles which inputs count, so one set of values can be complete for one
// code and lacking for another. Field lists are positional: name, three account parts, address,
// city, region, postcode. Outside AUD the region position carries the postal code, and the last
// one is unused. Amounts go in as whole cents and come out as decimal text in the payout currency.
const AppLocalizations &en() { return *Localization::instance()->texts(); }

// Returns a reference into the currency table, not a copy. An unknown code throws, so a mistyped
// case fails its test instead of running against some other currency.
const PayoutCurrency &currency(const char *code)
{
    for (const PayoutCurrency &c : payoutCurrencyTable())
        if (c.code == code)
            return c;
    throw std::runtime_error(code);
}

} // namespace

TEST(WithdrawalForm, RoundingTakesTheExactValueAndHalvesAwayFromZero)
{
    struct Case {
        double value;
        int decimals;
        const char *text;
    };
    // Only values that binary can hold exactly, such as 0.125 and 2.5, are true halves. 2.675 is
    // stored slightly below its half and must give 2.67; multiplying by 100 first would land on
    // 267.5 and wrongly round up. Rounding halves to even would fail here as well, turning 2.5
    // into 2 and 0.5 into 0.
    const Case cases[] = {
        {0.125, 2, "0.13"}, // an exact half
        {-0.125, 2, "-0.13"}, {2.5, 0, "3"},      {-2.5, 0, "-3"},           {0.5, 0, "1"},
        {1.005, 2, "1.00"},                                             // stored just below the half
        {2.675, 2, "2.67"},   {0.995, 2, "0.99"}, {9.9951, 2, "10.00"}, // the carry runs through every digit
        {-1.0, 2, "-1.00"},   {0.0, 2, "0.00"},   {1195.5832, 2, "1195.58"}, {123456789.125, 2, "123456789.13"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fixedHalfAwayFromZero(c.value, c.decimals), c.text) << c.value;
}

TEST(WithdrawalForm, SummaryArithmetic)
{
    struct Case {
        const char *rules;
        std::int64_t available;
        const char *code;
        std::int64_t fee;
        const char *conversion;
        const char *payout;
    };
    // The fee comes off before the rate is applied: 123456 - 200 = 123256 cents, or 1232.56, times
    // 0.97 is 1195.5832, shown as 1195.58. A currency without a rate uses 1, hence a conversion
    // fee of 0. A rate above 1 makes that fee negative: 1.05 gives -5. A payout below zero is not
    // clamped, and a rate sent as text, "0.9", is still read as a number.
    const Case cases[] = {
        {R"({"withdrawal_fee_config": 200, "rate_fee_config": {"AUD": 0.97}})", 123456, "AUD", 200, "3", "1195.58"},
        {R"({"withdrawal_fee_config": 200, "rate_fee_config": {"AUD": 0.97}})", 123456, "HKD", 200, "0", "1232.56"},
        {R"({"withdrawal_fee_config": 200, "rate_fee_config": {"USD": 1.05}})", 100000, "USD", 200, "-5", "1047.90"},
        {R"({"withdrawal_fee_config": 200})", 100, "AUD", 200, "0", "-1.00"},      // fee above the balance
        {R"({"withdrawal_fee_config": 250.9})", 50000, "AUD", 250, "0", "497.50"}, // fraction cut
        {R"({})", 50000, "AUD", 0, "0", "500.00"},
        {R"({"rate_fee_config": {"EUR": "0.9"}})", 10000, "EUR", 0, "10", "90.00"},
    };
    for (const Case &c : cases) {
        const Json rules = parseJson(c.rules);
        EXPECT_EQ(withdrawalFeeCents(rules), c.fee) << c.rules;
        // Compared as rounded text because a percentage such as (1 - 0.97) * 100 is not exactly 3
        // in binary.
        EXPECT_EQ(fixedHalfAwayFromZero(conversionFeePercent(rules, c.code), 0), c.conversion) << c.rules << c.code;
        EXPECT_EQ(fixedHalfAwayFromZero(estimatedPayout(c.available, rules, c.code), 2), c.payout) << c.rules << c.code;
    }
}

TEST(WithdrawalForm, MinimumBalance)
{
    // The fraction is cut, not rounded: 12345.9 becomes 12345.
    EXPECT_EQ(minimumWithdrawalCents(parseJson(R"({"min_withdraw_config": 12345.9})")), 12345);
    EXPECT_EQ(minimumWithdrawalCents(parseJson(R"({"min_withdraw_config": 70000})")), 70000);
    EXPECT_EQ(minimumWithdrawalCents(parseJson(R"({})")), 50000);
    // An object in place of the number gives the default of 50000, the same as a missing key; the
    // 5000 inside is not looked up.
    EXPECT_EQ(minimumWithdrawalCents(parseJson(R"({"min_withdraw_config": {"AUD": 5000}})")), 50000);
}

TEST(WithdrawalForm, FieldChecks)
{
    // Pairs at a limit and one past it: 100 for the name, 200 for the address, 20 for the postal
    // code.
    const QString n100(100, 'n'), n101(101, 'n'), a200(200, 'a'), a201(201, 'a'), p20(20, '1'), p21(21, '1');
    const WithdrawalFields filled{"Ann Lee", "062000", "12345678", "", "1 George St", "Sydney", "NSW", "2000"};
    struct Case {
        const char *code;
        WithdrawalFields fields;
        WithdrawalFieldErrors expected;
    };
    const QString req = en().required();
    // Expected errors use the same positions as the fields, and an empty string means no
    // complaint. AUD asks for two account parts plus region and postcode, while CNY needs just a
    // name and one account value. For EUR and JPY the postal code and its error sit in the seventh
    // position, the region. Input made only of spaces counts as empty, so "   " gets the required
    // message, not a pass.
    const Case cases[] = {
        {"AUD", filled, {}},
        {"AUD", {}, {en().enterAccountHolderName(), req, req, "", en().enterStreetAddress(), en().enterCity(), req, req}},
        {"CNY", {}, {en().enterNamePinyin(), en().enterAccountNumber()}},
        {"CNY", {n100, "me@pay.example"}, {}},
        {"CNY", {n101, "me@pay.example"}, {en().nameTooLong()}},
        {"EUR", {"Ann", QString(101, 'D'), "", "", a200, "Berlin", p20}, {"", en().accountNumberTooLong()}},
        {"EUR",
         {"Ann", "   ", "", "", a201, "Berlin", p21},
         {"", en().enterAccountNumber(), "", "", en().addressTooLong(), "", en().postalCodeTooLong()}},
        {"JPY", {"Ann", "0001", "   ", "4567890", "Addr", "Tokyo", "100"}, {"", "", req}},
        {"JPY",
         {"Ann", "0001", "123", " ", "Addr", QString(101, 'c'), " "},
         {"", "", "", req, "", en().cityTooLong(), en().enterPostalCode()}},
        // The second and third inputs are not shown for a one-field currency: not checked.
        {"NZD", {"Ann", "12-3456-7890123-00", "", "", "Addr", "Auckland", "1010"}, {}},
    };
    for (const Case &c : cases) {
        const WithdrawalFieldErrors e = validateWithdrawalFields(currency(c.code), c.fields, &en());
        // Joins the eight messages in a fixed order, so a mismatch prints them all together and
        // shows which position differs.
        const auto dump = [](const WithdrawalFieldErrors &x) {
            return QStringList{x.name, x.first, x.second, x.third, x.address, x.city, x.region, x.postcode}.join(" | ");
        };
        // The name is shortened in the failure message because some cases use a hundred characters
        // or more.
        EXPECT_EQ(dump(e), dump(c.expected)) << c.code << " " << qPrintable(c.fields.name.left(10));
        EXPECT_EQ(e.any(), c.expected.any()) << c.code;
    }
}

TEST(WithdrawalForm, FilledCheckFollowsTheCurrency)
{
    struct Case {
        const char *code;
        WithdrawalFields fields;
        bool filled;
    };
    // A field of spaces does not count as filled. JPY needs its third account part, so leaving it
    // out fails, yet its unused last position may stay empty. EUR fails here on the city alone.
    const Case cases[] = {
        {"CNY", {"Li", "me@pay.example"}, true},
        {"CNY", {"Li", " "}, false},
        {"AUD", {"Ann", "062000", "12345678", "", "1 George St", "Sydney", "NSW", "2000"}, true},
        {"AUD", {"Ann", "062000", "12345678", "", "1 George St", "Sydney", "NSW", ""}, false},
        {"JPY", {"Ann", "0001", "123", "", "Addr", "Tokyo", "100"}, false},
        {"JPY", {"Ann", "0001", "123", "4567890", "Addr", "Tokyo", "100"}, true},
        {"EUR", {"Ann", "DE89", "", "", "Addr", "", "10115"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(allWithdrawalFieldsFilled(currency(c.code), c.fields), c.filled) << c.code;
}

TEST(WithdrawalForm, RequestAssembledPerCurrency)
{
    struct Case {
        const char *code;
        WithdrawalFields fields;
        const char *body;
    };
    // Each part is trimmed, then the parts the currency uses are joined with one space: " 062000 "
    // and "12345678" become "062000 12345678", and " NSW" with "2000 " becomes "NSW 2000". Values
    // in unused positions are dropped, even when filled. CNY still sends address, city and post,
    // but as empty strings, so the set of keys is the same for each currency.
    const Case cases[] = {
        {"AUD",
         {" Ann Lee ", " 062000 ", "12345678", "ignored", " 1 George St ", "Sydney ", " NSW", "2000 "},
         R"({"name":"Ann Lee","account":"062000 12345678","address":"1 George St","city":"Sydney","post":"NSW 2000","target_currency":"AUD"})"},
        {"JPY",
         {"Ann", "0001", "123", "4567890", "Addr", "Tokyo", "100-0001", "ignored"},
         R"({"name":"Ann","account":"0001 123 4567890","address":"Addr","city":"Tokyo","post":"100-0001","target_currency":"JPY"})"},
        {"CNY",
         {"Li Wei", " 13800000000 ", "x", "y", "Road", "Town", "123", "456"},
         R"({"name":"Li Wei","account":"13800000000","address":"","city":"","post":"","target_currency":"CNY"})"},
        {"EUR",
         {"Ann", "DE89370400440532013000", "x", "", "Str 1", "Berlin", "10115"},
         R"({"name":"Ann","account":"DE89370400440532013000","address":"Str 1","city":"Berlin","post":"10115","target_currency":"EUR"})"},
        {"CAD",
         {"Ann", "001", "12345", "7654321", "1 Main", "Ottawa", "K1A"},
         R"({"name":"Ann","account":"001 12345 7654321","address":"1 Main","city":"Ottawa","post":"K1A","target_currency":"CAD"})"},
    };
    // Comparing the written JSON text pins the order of the keys as well as their values.
    for (const Case &c : cases)
        EXPECT_EQ(writeJson(assembleWithdrawal(currency(c.code), c.fields).toJson()), c.body) << c.code;
}
