// The payout currencies: their order, which are open, the first choice, and each currency's
// fields with their English labels, hints and help sentence.
#include <gtest/gtest.h>

#include <QStringList>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "wallet/payout_currencies.h"

using namespace tv;

namespace {

// Nothing in these tests picks a language, so the expected strings hold only while the shared
// instance's texts are the English ones.
const AppLocalizations *english() { return Localization::instance()->texts(); }

// Keeps the order of the list it is given, so a joined result checks sequence as well as
// membership.
QStringList codesOf(const std::vector<PayoutCurrency> &list)
{
    QStringList codes;
    for (const PayoutCurrency &c : list)
        codes << c.code;
    return codes;
}

// "label: hint" of each input after the name, in form order, then the help sentence's start.
QString fieldSet(const PayoutCurrency &c)
{
    const AppLocalizations *t = english();
    QStringList parts;
    parts << bankFieldLabel(t, c.firstFieldKey) + ": " + bankFieldHint(t, c.firstHintKey);
    // Only the field key is tested before both keys are read, so a currency with a second or third
    // field must also carry that field's hint key.
    if (c.secondFieldKey)
        parts << bankFieldLabel(t, *c.secondFieldKey) + ": " + bankFieldHint(t, *c.secondHintKey);
    if (c.thirdFieldKey)
        parts << bankFieldLabel(t, *c.thirdFieldKey) + ": " + bankFieldHint(t, *c.thirdHintKey);
    if (c.needsAddress)
        parts << "address";
    // The region and postcode hang on the city flag. CNY, with neither address nor city, ends
    // after its first field as "Alipay Account: Phone or email".
    if (c.needsCity) {
        parts << "city";
        parts << regionFieldLabel(c, t) + ": " + regionFieldHint(c, t);
        // The postcode label is optional, and most currencies have none: their region field
        // already holds the postal code. AUD has both, State and then Postcode. A label without a
        // hint would give "?", which no expected string contains, so the comparison would fail.
        if (auto label = postcodeFieldLabel(c, t))
            parts << *label + ": " + postcodeFieldHint(c, t).value_or("?");
    }
    return parts.join(" | ");
}

} // namespace

TEST(PayoutCurrencies, DisplayOrderPutsCnyAfterUsd)
{
    // The order is alphabetical except for CNY, which would otherwise stand between CAD and EUR.
    EXPECT_EQ(codesOf(payoutCurrencyOrder(payoutCurrencyTable())).join(' '),
              "AED AUD BDT CAD EUR GBP HKD IDR INR JPY MXN MYR NZD PHP PKR SGD THB TRY USD CNY VND");
    // Without USD, CNY goes to the end.
    std::vector<PayoutCurrency> noUsd;
    // Keeps the codes below "D" and CNY, which leaves five currencies and no USD for CNY to
    // follow.
    for (const PayoutCurrency &c : payoutCurrencyTable())
        if (c.code != "USD" && (c.code == "CNY" || c.code < "D"))
            noUsd.push_back(c);
    EXPECT_EQ(codesOf(payoutCurrencyOrder(noUsd)).join(' '), "AED AUD BDT CAD CNY");
}

TEST(PayoutCurrencies, OpenCodesAndFirstChoice)
{
    // The first choice depends on this display order, not on the order of the open codes: with HKD
    // and CNY open, the codes read "CNY HKD", but HKD is chosen because CNY stands after USD on
    // display.
    const auto display = payoutCurrencyOrder(payoutCurrencyTable());
    struct Case {
        const char *config;
        const char *open;
        const char *first;
    };
    // Lower-case codes come back in upper case, and the server's order is not kept: "usd", "eur"
    // gives "EUR USD". An unknown code such as XYZ stays open but matches no currency, so the
    // choice falls to the first one displayed, AED. An empty, absent or malformed list gives the
    // default three codes.
    const Case cases[] = {
        {R"({"supported_currencies": ["aud", "usd"]})", "AUD USD", "AUD"},
        {R"({"supported_currencies": ["usd", "eur"]})", "EUR USD", "EUR"},
        {R"({"supported_currencies": ["HKD", "CNY"]})", "CNY HKD", "HKD"},
        {R"({"supported_currencies": ["XYZ"]})", "XYZ", "AED"},
        {R"({"supported_currencies": []})", "AUD CNY HKD", "AUD"},
        {R"({})", "AUD CNY HKD", "AUD"},
        {R"({"supported_currencies": "AUD"})", "AUD CNY HKD", "AUD"}, // not a list
    };
    for (const Case &c : cases) {
        const auto open = supportedPayoutCodes(parseJson(c.config));
        EXPECT_EQ(QStringList(open.begin(), open.end()).join(' '), c.open) << c.config;
        EXPECT_EQ(initialPayoutCurrency(display, open).code, c.first) << c.config;
    }
}

TEST(PayoutCurrencies, FieldSetsOfEveryCurrency)
{
    // Starts with the separator because it is appended to text that is already joined. Its postal
    // code is the region field, not a separate postcode.
    const char *addressed = " | address | city | Postal Code: Enter postal code";
    const std::map<QString, QString> expected = {
        {"HKD", QString("Bank Code: e.g., 004 | Account Number: e.g., 123456789012") + addressed},
        {"AUD",
         "BSB Number: e.g., 062000 | Account Number: e.g., 12345678 | address | city | State: e.g., NSW"
         " | Postcode: e.g., 2000"},
        {"CNY", "Alipay Account: Phone or email"},
        {"EUR", QString("IBAN: e.g. DE89370400440532013000") + addressed},
        {"GBP", QString("Sort Code: e.g. 04-00-04 | Account Number: e.g., 123456789012") + addressed},
        {"USD", QString("ABA Routing: 9-digit routing number | Account Number: e.g., 123456789012") + addressed},
        {"JPY", QString("Bank Code: e.g., 004 | Branch Code: Branch code | Account Number: e.g., 123456789012") + addressed},
        {"INR", QString("IFSC Code: e.g. HDFC0001234 | Account Number: e.g., 123456789012") + addressed},
        {"IDR", QString("Bank Code: e.g., 004 | Account Number: e.g., 123456789012") + addressed},
        {"MYR", QString("SWIFT/BIC: e.g. MBBEMYKL | Account Number: e.g., 123456789012") + addressed},
        {"THB", QString("Bank Code: e.g., 004 | Account Number: e.g., 123456789012") + addressed},
        {"VND", QString("Bank Code: e.g., 004 | Branch Code: Branch code | Account Number: e.g., 123456789012") + addressed},
        {"PHP", QString("Bank Code: e.g., 004 | Account Number: e.g., 123456789012") + addressed},
        {"TRY", QString("IBAN: e.g. DE89370400440532013000") + addressed},
        {"PKR", QString("IBAN: e.g. DE89370400440532013000") + addressed},
        {"SGD", QString("Bank Code: e.g., 004 | Account Number: e.g., 123456789012") + addressed},
        {"AED", QString("IBAN: e.g. DE89370400440532013000") + addressed},
        {"MXN", QString("CLABE: 18-digit CLABE") + addressed},
        {"CAD",
         QString("Institution Number: 3-digit code | Transit Number: 5-digit code | Account Number: e.g., 123456789012")
             + addressed},
        {"NZD", QString("Account Number: e.g., 123456789012") + addressed},
        {"BDT", QString("Bank Code: e.g., 004 | Branch Code: Branch code | Account Number: e.g., 123456789012") + addressed},
    };
    const auto &table = payoutCurrencyTable();
    // A currency added to the table fails here until its row is added above.
    ASSERT_EQ(table.size(), expected.size());
    for (const PayoutCurrency &c : table) {
        // Stops before the lookup below, since at() throws for a code that is not in the map.
        ASSERT_TRUE(expected.count(c.code)) << qPrintable(c.code);
        EXPECT_EQ(fieldSet(c), expected.at(c.code)) << qPrintable(c.code);
        // Every currency of the table has its own help sentence.
        EXPECT_TRUE(withdrawalHelpText(c, english()).startsWith("Enter your")) << qPrintable(c.code);
    }
    // The index counts in the table's own order, where JPY is seventh; in display order that place
    // belongs to HKD.
    EXPECT_EQ(table[6].label(), "JPY - Japanese Yen");
}

TEST(PayoutCurrencies, UnknownKeysShowThemselves)
{
    // Built by hand with keys that have no text, to show that a lookup returns the key itself
    // instead of failing or leaving a blank label.
    PayoutCurrency odd;
    odd.code = "XYZ";
    odd.regionFieldKey = "province";
    odd.regionHintKey = "provinceHint";
    odd.postcodeFieldKey = "zip";
    odd.postcodeHintKey = "zipHint";
    EXPECT_EQ(bankFieldLabel(english(), "routing"), "routing");
    EXPECT_EQ(bankFieldHint(english(), "routingHint"), "routingHint");
    EXPECT_EQ(regionFieldLabel(odd, english()), "province");
    EXPECT_EQ(regionFieldHint(odd, english()), "provinceHint");
    EXPECT_EQ(postcodeFieldLabel(odd, english()), QString("zip"));
    EXPECT_EQ(postcodeFieldHint(odd, english()), QString("zipHint"));
    // The help sentence has no key to fall back on, so an unknown currency code gives empty text.
    EXPECT_EQ(withdrawalHelpText(odd, english()), "");
    // CNY has no region or postcode. The region label is then an empty string, while the postcode
    // label has no value at all, which is what lets fieldSet leave that part out.
    const PayoutCurrency &cny = payoutCurrencyTable()[2];
    EXPECT_EQ(regionFieldLabel(cny, english()), "");
    EXPECT_FALSE(postcodeFieldLabel(cny, english()).has_value());
}
