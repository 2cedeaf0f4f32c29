/*
 * Holds the fixed table of payout currencies and turns its field keys into the words a withdrawal
 * form shows. Each entry names up to three bank fields and their hints by key, plus region and
 * postcode fields that most entries leave at the struct's defaults. The table is built once;
 * ordering and choosing the initial currency work on copies, guided by the set of codes from the
 * payout settings. The label and hint functions then look up each key, and a key they do not know
 * comes back unchanged. A new currency therefore touches the table, any new keys and the help
 * texts together.
 */
#include "wallet/payout_currencies.h"

#include <algorithm>
#include <map>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "session/api_provider_support.h"

namespace tv {
namespace {

using Opt = std::optional<QString>;
// The empty optional used as default argument below: a field left at it does not exist for that
// currency.
const Opt none;

// Fills only the code, the name and the bank fields; address, city, region and postcode keep the
// struct's defaults until the caller changes them. Fields must be given in order without gaps,
// because bankFieldCount() stops at the first missing one: a third field without a second would
// count as 1.
PayoutCurrency currency(const char *code, const char *name, const char *first, const char *firstHint, Opt second = none,
                        Opt secondHint = none, Opt third = none, Opt thirdHint = none)
{
    PayoutCurrency c;
    c.code = QString::fromLatin1(code);
    c.name = QString::fromLatin1(name);
    c.firstFieldKey = QString::fromLatin1(first);
    c.firstHintKey = QString::fromLatin1(firstHint);
    c.secondFieldKey = std::move(second);
    c.secondHintKey = std::move(secondHint);
    c.thirdFieldKey = std::move(third);
    c.thirdHintKey = std::move(thirdHint);
    return c;
}

// Wraps a literal as a present optional, the form that the second and third fields and the
// postcode need.
Opt key(const char *k) { return QString::fromLatin1(k); }

} // namespace

const std::vector<PayoutCurrency> &payoutCurrencyTable()
{
    // The lambda runs on the first call only, and C++ makes that initialization thread-safe. The
    // returned reference stays valid for the rest of the program, so callers may keep it.
    static const std::vector<PayoutCurrency> table = [] {
        // Shared by the entries that ask for an ordinary account number or a branch code; changing
        // one of these pairs changes all of those forms.
        const Opt acc = key("accountNumber"), accHint = key("accountNumberHint");
        const Opt branch = key("branchCode"), branchHint = key("branchCodeHint");
        std::vector<PayoutCurrency> t;
        t.push_back(currency("HKD", "Hong Kong Dollar", "bankCode", "bankCodeHint", acc, accHint));
        // Here the region field asks for the state, so the postcode needs a field of its own. The
        // other entries that have a region field use it for the postal code. The account hint
        // differs too, with an 8-digit sample instead of the 12-digit one.
        PayoutCurrency aud = currency("AUD", "Australian Dollar", "bsb", "bsbHint", acc, key("accountNumberHintAud"));
        aud.regionFieldKey = QStringLiteral("stateProvince");
        aud.regionHintKey = QStringLiteral("stateHint");
        aud.postcodeFieldKey = key("postcode");
        aud.postcodeHintKey = key("postcodeHint");
        t.push_back(aud);
        // An Alipay account is the only thing asked for. Clearing the region keys matters as much
        // as the two flags: they default to the postal code, and the empty key is what makes
        // regionFieldLabel return no label.
        PayoutCurrency cny = currency("CNY", "Chinese Yuan", "alipayAccount", "alipayAccountHint");
        cny.needsAddress = false;
        cny.needsCity = false;
        cny.regionFieldKey.clear();
        cny.regionHintKey.clear();
        t.push_back(cny);
        // The IBAN carries bank and account together, so there is no second field and
        // bankFieldCount() is 1.
        t.push_back(currency("EUR", "Euro (SEPA)", "iban", "ibanHint"));
        t.push_back(currency("GBP", "British Pound", "sortCode", "sortCodeHint", acc, accHint));
        t.push_back(currency("USD", "US Dollar", "abaRouting", "abaRoutingHint", acc, accHint));
        // Three bank fields, in the order bank, branch, account. The position decides which field
        // key a value belongs to, so the arguments must not be swapped.
        t.push_back(currency("JPY", "Japanese Yen", "bankCode", "bankCodeHint", branch, branchHint, acc, accHint));
        t.push_back(currency("INR", "Indian Rupee", "ifsc", "ifscHint", acc, accHint));
        t.push_back(currency("IDR", "Indonesian Rupiah", "bankCode", "bankCodeHint", acc, accHint));
        t.push_back(currency("MYR", "Malaysian Ringgit", "swiftCode", "swiftCodeHint", acc, accHint));
        t.push_back(currency("THB", "Thai Baht", "bankCode", "bankCodeHint", acc, accHint));
        t.push_back(currency("VND", "Vietnamese Dong", "bankCode", "bankCodeHint", branch, branchHint, acc, accHint));
        t.push_back(currency("PHP", "Philippine Peso", "bankCode", "bankCodeHint", acc, accHint));
        t.push_back(currency("TRY", "Turkish Lira", "iban", "ibanHint"));
        t.push_back(currency("PKR", "Pakistani Rupee", "iban", "ibanHint"));
        t.push_back(currency("SGD", "Singapore Dollar", "bankCode", "bankCodeHint", acc, accHint));
        t.push_back(currency("AED", "UAE Dirham", "iban", "ibanHint"));
        t.push_back(currency("MXN", "Mexican Peso", "clabe", "clabeHint"));
        // Three fields again, but the first two have keys of their own rather than the shared bank
        // and branch codes.
        t.push_back(currency("CAD", "Canadian Dollar", "institutionNumber", "institutionNumberHint", key("transitNumber"),
                             key("transitNumberHint"), acc, accHint));
        // The account number is the first and only field here, so its key is given as a literal:
        // the first pair takes C strings, not the optionals shared above.
        t.push_back(currency("NZD", "New Zealand Dollar", "accountNumber", "accountNumberHint"));
        t.push_back(currency("BDT", "Bangladeshi Taka", "bankCode", "bankCodeHint", branch, branchHint, acc, accHint));
        return t;
    }();
    return table;
}

// With the full table the sorted list ends in ..., THB, TRY, USD, VND, and CNY is taken from
// between CAD and EUR to give ..., TRY, USD, CNY, VND. The table passed in is not changed.
std::vector<PayoutCurrency> payoutCurrencyOrder(const std::vector<PayoutCurrency> &table)
{
    std::vector<PayoutCurrency> order = table;
    // A stable sort keeps entries with equal codes in the order the table gave them.
    std::stable_sort(order.begin(), order.end(),
                     [](const PayoutCurrency &a, const PayoutCurrency &b) { return a.code < b.code; });
    const auto cny = std::find_if(order.begin(), order.end(), [](const PayoutCurrency &c) { return c.code == "CNY"; });
    if (cny == order.end())
        return order;
    // Copied out first, because erase destroys the element and makes the iterator useless.
    PayoutCurrency moved = *cny;
    order.erase(cny);
    // Looked up only after the erase, which shifts the later elements down; a position found
    // earlier would no longer be valid.
    const auto usd = std::find_if(order.begin(), order.end(), [](const PayoutCurrency &c) { return c.code == "USD"; });
    // Without USD in the list CNY goes to the end, so it is never lost.
    order.insert(usd == order.end() ? order.end() : usd + 1, std::move(moved));
    return order;
}

std::set<QString> supportedPayoutCodes(const Json &payoutConfig)
{
    std::set<QString> codes;
    if (payoutConfig.is_object()) {
        const auto it = payoutConfig.find("supported_currencies");
        if (it != payoutConfig.end() && it->is_array()) {
            // Upper-casing here lets the lookups elsewhere compare exactly, and the set folds
            // repeats: "usd" and "USD" become one code.
            for (const Json &c : *it)
                codes.insert(provider_support::anyText(c).toUpper());
        }
    }
    // Reached alike for a config that is no object, a missing member, a member that is not an
    // array and an empty array. The caller therefore never gets an empty set.
    if (codes.empty())
        codes = {QStringLiteral("HKD"), QStringLiteral("AUD"), QStringLiteral("CNY")};
    return codes;
}

// The result is a copy, independent of the list. If AUD is supported but not in the list, the
// search goes on with the list's own order, so the order given decides which currency is
// preselected.
PayoutCurrency initialPayoutCurrency(const std::vector<PayoutCurrency> &display, const std::set<QString> &supported)
{
    if (supported.count(QStringLiteral("AUD"))) {
        for (const PayoutCurrency &c : display)
            if (c.code == QLatin1String("AUD"))
                return c;
    }
    for (const PayoutCurrency &c : display)
        if (supported.count(c.code))
            return c;
    // Reached when no listed currency is supported. An empty list gives a default entry with an
    // empty code, for which withdrawalHelpText has no text.
    return display.empty() ? PayoutCurrency{} : display.front();
}

// Covers the keys used as first, second and third field in the table. Keys with a translation are
// tested one by one, since each needs its own member of the texts; the rest are names that need
// none.
QString bankFieldLabel(const AppLocalizations *t, const QString &key)
{
    using L = AppLocalizations;
    if (key == QLatin1String("bankCode"))
        return textOrEnglish(t, &L::bankCode, "Bank Code");
    if (key == QLatin1String("bsb"))
        return textOrEnglish(t, &L::bsbNumber, "BSB Number");
    if (key == QLatin1String("alipayAccount"))
        return textOrEnglish(t, &L::alipayAccount, "Alipay Account");
    if (key == QLatin1String("sortCode"))
        return textOrEnglish(t, &L::sortCode, "Sort Code");
    if (key == QLatin1String("abaRouting"))
        return textOrEnglish(t, &L::abaRouting, "ABA Routing");
    if (key == QLatin1String("institutionNumber"))
        return textOrEnglish(t, &L::institutionNumber, "Institution Number");
    if (key == QLatin1String("transitNumber"))
        return textOrEnglish(t, &L::transitNumber, "Transit Number");
    if (key == QLatin1String("branchCode"))
        return textOrEnglish(t, &L::branchCode, "Branch Code");
    if (key == QLatin1String("accountNumber"))
        return textOrEnglish(t, &L::accountNumber, "Account Number");
    // The same in every language.
    static const std::map<QString, QString> fixed = {
        {QStringLiteral("iban"), QStringLiteral("IBAN")},
        {QStringLiteral("ifsc"), QStringLiteral("IFSC Code")},
        {QStringLiteral("swiftCode"), QStringLiteral("SWIFT/BIC")},
        {QStringLiteral("clabe"), QStringLiteral("CLABE")},
    };
    const auto it = fixed.find(key);
    // An unknown key is shown as it is, so a table entry without a label here is noticeable on the
    // form instead of leaving it blank.
    return it == fixed.end() ? key : it->second;
}

// Hint keys are separate from field keys, so one field can have different samples:
// "accountNumberHint" shows 12 digits and "accountNumberHintAud" shows 8.
QString bankFieldHint(const AppLocalizations *t, const QString &key)
{
    using L = AppLocalizations;
    if (key == QLatin1String("bankCodeHint"))
        return textOrEnglish(t, &L::exampleBankCode, "e.g., 004");
    if (key == QLatin1String("bsbHint"))
        return textOrEnglish(t, &L::exampleBsb, "e.g., 062000");
    if (key == QLatin1String("alipayAccountHint"))
        return textOrEnglish(t, &L::phoneOrEmail, "Phone or email");
    if (key == QLatin1String("accountNumberHint"))
        return textOrEnglish(t, &L::exampleAccountNumber12, "e.g., 123456789012");
    if (key == QLatin1String("accountNumberHintAud"))
        return textOrEnglish(t, &L::exampleAccountNumber8, "e.g., 12345678");
    // These samples read the same whatever texts are passed; only the hints tested above are
    // translated.
    static const std::map<QString, QString> fixed = {
        {QStringLiteral("ibanHint"), QStringLiteral("e.g. DE89370400440532013000")},
        {QStringLiteral("sortCodeHint"), QStringLiteral("e.g. 04-00-04")},
        {QStringLiteral("abaRoutingHint"), QStringLiteral("9-digit routing number")},
        {QStringLiteral("ifscHint"), QStringLiteral("e.g. HDFC0001234")},
        {QStringLiteral("swiftCodeHint"), QStringLiteral("e.g. MBBEMYKL")},
        {QStringLiteral("clabeHint"), QStringLiteral("18-digit CLABE")},
        {QStringLiteral("institutionNumberHint"), QStringLiteral("3-digit code")},
        {QStringLiteral("transitNumberHint"), QStringLiteral("5-digit code")},
        {QStringLiteral("branchCodeHint"), QStringLiteral("Branch code")},
    };
    const auto it = fixed.find(key);
    return it == fixed.end() ? key : it->second;
}

QString regionFieldLabel(const PayoutCurrency &c, const AppLocalizations *t)
{
    // An empty key means the currency has no region field, and the empty label passes that on.
    if (c.regionFieldKey.isEmpty())
        return QString();
    if (c.regionFieldKey == QLatin1String("postalCode"))
        return textOrEnglish(t, &AppLocalizations::postalCode, "Postal Code");
    if (c.regionFieldKey == QLatin1String("stateProvince"))
        return textOrEnglish(t, &AppLocalizations::state, "State");
    return c.regionFieldKey;
}

// Decided by the hint key alone, so a currency that changes its region field has to change both
// keys, as AUD does, or the hint would still speak of a postal code.
QString regionFieldHint(const PayoutCurrency &c, const AppLocalizations *t)
{
    if (c.regionHintKey.isEmpty())
        return QString();
    if (c.regionHintKey == QLatin1String("enterPostalCode"))
        return textOrEnglish(t, &AppLocalizations::enterPostalCode, "Enter postal code");
    if (c.regionHintKey == QLatin1String("stateHint"))
        return textOrEnglish(t, &AppLocalizations::exampleState, "e.g., NSW");
    return c.regionHintKey;
}

// Absence is a missing optional here, unlike the region field, where it is an empty string.
// Callers must test for a value, which agrees with hasPostcode().
std::optional<QString> postcodeFieldLabel(const PayoutCurrency &c, const AppLocalizations *t)
{
    if (!c.postcodeFieldKey)
        return std::nullopt;
    if (*c.postcodeFieldKey == QLatin1String("postcode"))
        return textOrEnglish(t, &AppLocalizations::postcode, "Postcode");
    return c.postcodeFieldKey;
}

std::optional<QString> postcodeFieldHint(const PayoutCurrency &c, const AppLocalizations *t)
{
    // Tested separately from the field key, so a postcode field without a hint is possible and
    // gives no value here.
    if (!c.postcodeHintKey)
        return std::nullopt;
    if (*c.postcodeHintKey == QLatin1String("postcodeHint"))
        return textOrEnglish(t, &AppLocalizations::examplePostcode, "e.g., 2000");
    return c.postcodeHintKey;
}

QString withdrawalHelpText(const PayoutCurrency &c, const AppLocalizations *t)
{
    using L = AppLocalizations;
    // Pairs the translated text with its English form. The member is a pointer to a method, so the
    // language is settled at each call although the map is built only once.
    struct Help {
        QString (L::*member)() const;
        const char *english;
    };
    // Keyed by currency code, not by field, because the text describes the whole form. Each code
    // in payoutCurrencyTable() has an entry; the digit counts and field names in a text should be
    // kept in step with that currency's fields and hints.
    static const std::map<QString, Help> help = {
        {QStringLiteral("HKD"), {&L::helpHkd, "Enter your Hong Kong bank details. Bank code is a 3-digit number."}},
        {QStringLiteral("AUD"),
         {&L::helpAud,
          "Enter your Australian bank details. BSB is a 6-digit Bank-State-Branch number found on your bank statement."}},
        {QStringLiteral("CNY"),
         {&L::helpAlipay, "Enter your Alipay account (mobile number or email address linked to your Alipay)."}},
        {QStringLiteral("EUR"),
         {&L::helpEur, "Enter your IBAN (any SEPA country, starts with the country code: DE, FR, IT, ES, NL, ...)."}},
        {QStringLiteral("GBP"), {&L::helpGbp, "Enter your UK 6-digit sort code (XX-XX-XX) and 8-digit account number."}},
        {QStringLiteral("USD"),
         {&L::helpUsd, "Enter your 9-digit ABA routing number and US bank account number. Account type defaults to CHECKING."}},
        {QStringLiteral("JPY"),
         {&L::helpJpy,
          "Enter your bank code (4 digits), branch code (3 digits), and account number. Account type defaults to CURRENT "
          "(普通)."}},
        {QStringLiteral("INR"), {&L::helpInr, "Enter your 11-character IFSC code and bank account number."}},
        {QStringLiteral("IDR"), {&L::helpIdr, "Enter your bank code and account number (Indonesian Rupiah, IDR)."}},
        {QStringLiteral("MYR"),
         {&L::helpMyr, "Enter your bank's SWIFT/BIC code (e.g. MBBEMYKL for Maybank) and account number."}},
        {QStringLiteral("THB"), {&L::helpThb, "Enter your bank code and account number (Thai Baht, THB)."}},
        {QStringLiteral("VND"), {&L::helpVnd, "Enter your bank code, branch code, and account number (Vietnamese Dong, VND)."}},
        {QStringLiteral("PHP"), {&L::helpPhp, "Enter your bank code and account number (Philippine Peso, PHP)."}},
        {QStringLiteral("TRY"), {&L::helpTry, "Enter your Turkish IBAN (starts with TR)."}},
        {QStringLiteral("PKR"), {&L::helpPkr, "Enter your Pakistani IBAN (starts with PK)."}},
        {QStringLiteral("SGD"), {&L::helpSgd, "Enter your bank code and account number (Singapore Dollar, SGD)."}},
        {QStringLiteral("AED"), {&L::helpAed, "Enter your UAE IBAN (starts with AE)."}},
        {QStringLiteral("MXN"), {&L::helpMxn, "Enter your 18-digit CLABE (Mexican Peso, MXN)."}},
        {QStringLiteral("CAD"),
         {&L::helpCad,
          "Enter your 3-digit institution number, 5-digit transit number, and account number. Account type defaults to "
          "CHECKING."}},
        {QStringLiteral("NZD"), {&L::helpNzd, "Enter your New Zealand account number in the format XX-XXXX-XXXXXXX-XXX."}},
        {QStringLiteral("BDT"), {&L::helpBdt, "Enter your bank code, branch code, and account number (Bangladeshi Taka, BDT)."}},
    };
    const auto it = help.find(c.code);
    // A code without an entry gives an empty text, not an error.
    return it == help.end() ? QString() : textOrEnglish(t, it->second.member, it->second.english);
}

} // namespace tv
