/*
 * Turns the fee, minimum and rate rules into summary figures, and the typed fields into messages
 * and a request. Rules that are missing or of the wrong type fall back to fixed defaults, so the
 * arithmetic runs on an empty object too. The payout currency decides which fields count, and the
 * field functions repeat its branches: a change to one currency's fields has to reach the check,
 * the filled test and the assembly together. Nothing here keeps state between calls.
 */
#include "wallet/withdrawal_form.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

namespace tv {
namespace {

// A number in quotes counts as no number here and yields the fallback, unlike in payoutMultiplier.
std::int64_t wholeOr(const Json &rules, const char *key, std::int64_t fallback)
{
    if (!rules.is_object())
        return fallback;
    const auto it = rules.find(key);
    if (it == rules.end() || !it->is_number())
        return fallback;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    // Cuts toward zero, so 149.9 becomes 149 and -0.5 becomes 0.
    return static_cast<std::int64_t>(std::trunc(it->get<double>()));
}

// Empty text, then too long, for a field with a length limit.
QString limited(const QString &text, int max, const QString &empty, const QString &tooLong)
{
    if (text.isEmpty())
        return empty;
    return text.size() > max ? tooLong : QString();
}

} // namespace

std::int64_t withdrawalFeeCents(const Json &rules) { return wholeOr(rules, "withdrawal_fee_config", 0); }

std::int64_t minimumWithdrawalCents(const Json &rules) { return wholeOr(rules, "min_withdraw_config", 50000); }

// Every way of not finding a usable rate ends in 1.0, which leaves the amount unchanged. A number
// is returned as it stands, with no range check.
double payoutMultiplier(const Json &rules, const QString &code)
{
    if (!rules.is_object())
        return 1.0;
    const auto rates = rules.find("rate_fee_config");
    if (rates == rules.end() || !rates->is_object())
        return 1.0;
    const auto it = rates->find(code.toStdString());
    if (it == rates->end())
        return 1.0;
    if (it->is_number())
        return it->get<double>();
    // A rate may also arrive as text: "0.97" gives 0.97, while text that does not parse falls
    // through to 1.0.
    if (it->is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(it->get<std::string>()).toDouble(&ok);
        if (ok)
            return v;
    }
    return 1.0;
}

// A multiplier of 0.97 gives about 3 percent; one above 1 gives a negative percentage.
double conversionFeePercent(const Json &rules, const QString &code) { return (1.0 - payoutMultiplier(rules, code)) * 100.0; }

double estimatedPayout(std::int64_t availableCents, const Json &rules, const QString &code)
{
    const double fee = static_cast<double>(withdrawalFeeCents(rules));
    return (static_cast<double>(availableCents) / 100.0 - fee / 100.0) * payoutMultiplier(rules, code);
}

// Rounds on the decimal digits of the stored double, not by scaling it, which could itself round.
// So 1.005 at two places gives 1.00, because the stored value lies just below 1.005. `decimals`
// has to lie between 0 and 1099, so that a deciding digit exists after the kept ones.
QString fixedHalfAwayFromZero(double value, int decimals)
{
    // Infinity and NaN print without a point, which the digit handling below relies on.
    if (!std::isfinite(value))
        return QString::number(value);
    // The sign is taken before rounding, so -0.4 at no decimals gives "-0".
    const bool negative = value < 0;
    // glibc writes the exact decimal expansion; a double has at most 1074 binary fraction
    // digits, so 1100 decimals hold it whole and the next digit decides the rounding.
    const double magnitude = std::fabs(value);
    char buffer[1536]; // 309 integer digits at most, the point, 1100 decimals
    std::snprintf(buffer, sizeof buffer, "%.1100f", magnitude);
    const std::string exact(buffer);
    const std::size_t point = exact.find('.');
    // Integer and fraction digits are joined without the point so that a carry can run straight
    // through both.
    std::string kept = exact.substr(0, point) + exact.substr(point + 1, static_cast<std::size_t>(decimals));
    if (exact[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
        // Adds one to the last kept digit, turning trailing nines into zeros. For 99.5 at no
        // decimals, "99" becomes "00", i runs below zero and the inserted 1 makes "100".
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0 && kept[static_cast<std::size_t>(i)] == '9'; --i)
            kept[static_cast<std::size_t>(i)] = '0';
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[static_cast<std::size_t>(i)];
    }
    // The point's place is counted from the end, since a carry may have added a digit in front.
    std::string text = kept.substr(0, kept.size() - static_cast<std::size_t>(decimals));
    if (decimals > 0)
        text += '.' + kept.substr(kept.size() - static_cast<std::size_t>(decimals));
    return (negative ? QStringLiteral("-") : QString()) + QString::fromStdString(text);
}

// Does not trim, so a single space counts as content. On a set of errors it tells whether at least
// one check failed.
bool WithdrawalFields::any() const
{
    for (const QString *e : {&name, &first, &second, &third, &address, &city, &region, &postcode})
        if (!e->isEmpty())
            return true;
    return false;
}

// Lengths are measured after trimming, in UTF-16 units, and the limit itself passes: a name of 100
// units is accepted, one of 101 is not. Fields the currency does not show keep an empty message
// and so cannot block the form.
WithdrawalFieldErrors validateWithdrawalFields(const PayoutCurrency &c, const WithdrawalFields &f, const AppLocalizations *t)
{
    using L = AppLocalizations;
    const QString required = textOrEnglish(t, &L::required, "Required");
    const auto requiredCheck = [&required](const QString &text) { return text.trimmed().isEmpty() ? required : QString(); };
    WithdrawalFieldErrors e;
    const QString nameHint = c.code == QLatin1String("CNY")
        ? textOrEnglish(t, &L::enterNamePinyin, "Enter name (pinyin)")
        : textOrEnglish(t, &L::enterAccountHolderName, "Enter account holder name");
    e.name = limited(f.name.trimmed(), 100, nameHint, textOrEnglish(t, &L::nameTooLong, "Name is too long (max 100 characters)"));
    if (c.bankFieldCount() == 1) {
        e.first = limited(f.first.trimmed(), 100, textOrEnglish(t, &L::enterAccountNumber, "Enter account number"),
                          textOrEnglish(t, &L::accountNumberTooLong, "Account number is too long (max 100 characters)"));
    } else {
        // With several bank fields each one only has to be filled; the length limit holds for the
        // single account number alone.
        e.first = requiredCheck(f.first);
        e.second = requiredCheck(f.second);
        if (c.bankFieldCount() == 3)
            e.third = requiredCheck(f.third);
    }
    if (c.needsAddress)
        e.address = limited(f.address.trimmed(), 200, textOrEnglish(t, &L::enterStreetAddress, "Enter street address"),
                            textOrEnglish(t, &L::addressTooLong, "Address is too long (max 200 characters)"));
    if (c.needsCity) {
        e.city = limited(f.city.trimmed(), 100, textOrEnglish(t, &L::enterCity, "Enter city"),
                         textOrEnglish(t, &L::cityTooLong, "City name is too long (max 100 characters)"));
        if (c.hasPostcode()) {
            e.region = requiredCheck(f.region);
            e.postcode = requiredCheck(f.postcode);
        } else {
            // Without a separate postcode field, the region input takes the postal code, hence its
            // messages and the limit of 20.
            e.region = limited(f.region.trimmed(), 20, textOrEnglish(t, &L::enterPostalCode, "Enter postal code"),
                               textOrEnglish(t, &L::postalCodeTooLong, "Postal code is too long (max 20 characters)"));
        }
    }
    return e;
}

// Looks only for content, not for length, so an overlong name passes here and is still refused by
// validateWithdrawalFields.
bool allWithdrawalFieldsFilled(const PayoutCurrency &c, const WithdrawalFields &f)
{
    const auto filled = [](const QString &s) { return !s.trimmed().isEmpty(); };
    if (!filled(f.name) || !filled(f.first))
        return false;
    if (c.bankFieldCount() >= 2 && !filled(f.second))
        return false;
    if (c.bankFieldCount() == 3 && !filled(f.third))
        return false;
    if (c.needsAddress && !filled(f.address))
        return false;
    if (c.needsCity && !filled(f.city))
        return false;
    if (!c.regionFieldKey.isEmpty() && !filled(f.region))
        return false;
    return !c.hasPostcode() || filled(f.postcode);
}

// Checks nothing itself; the caller validates first. Parts are joined by one space in field order,
// so "12-34" and "5678" become the account "12-34 5678".
WithdrawalRequest assembleWithdrawal(const PayoutCurrency &c, const WithdrawalFields &f)
{
    WithdrawalRequest r;
    r.account = f.first.trimmed();
    if (c.bankFieldCount() >= 2)
        r.account += QLatin1Char(' ') + f.second.trimmed();
    if (c.bankFieldCount() == 3)
        r.account += QLatin1Char(' ') + f.third.trimmed();
    r.name = f.name.trimmed();
    r.address = c.needsAddress ? f.address.trimmed() : QString();
    r.city = c.needsCity ? f.city.trimmed() : QString();
    // The region shares the postal text: "NSW" and "2000" give "NSW 2000", and without a postcode
    // field the region stands alone.
    if (c.needsCity)
        r.post = c.hasPostcode() ? f.region.trimmed() + QLatin1Char(' ') + f.postcode.trimmed() : f.region.trimmed();
    r.targetCurrency = c.code;
    return r;
}

} // namespace tv
