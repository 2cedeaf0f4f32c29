#pragma once
// The withdrawal form without its view: the summary arithmetic, the field checks, the filled
// check and the request the form assembles.
#include <cstdint>

#include <QString>

#include "backend/models/requests.h"
#include "core/json.h"
#include "wallet/payout_currencies.h"

namespace tv {

class AppLocalizations;

// "withdrawal_fee_config" cut to a whole number; 0 when absent.
std::int64_t withdrawalFeeCents(const Json &rules);
// The "rate_fee_config" factor of the code; 1.0 when it has none.
double payoutMultiplier(const Json &rules, const QString &code);
double conversionFeePercent(const Json &rules, const QString &code);
// In Australian dollars: (available - fee) / 100 times the multiplier.
double estimatedPayout(std::int64_t availableCents, const Json &rules, const QString &code);
// "rules"["min_withdraw_config"] cut to a whole number; 50000 when absent or not a number.
std::int64_t minimumWithdrawalCents(const Json &rules);

// The exact value of `value` rounded to `decimals` places, halves away from zero; a negative
// value keeps its minus sign.
QString fixedHalfAwayFromZero(double value, int decimals);

// The eight inputs, as typed; also, in the same places, the message under each input.
struct WithdrawalFields {
    QString name;
    QString first;
    QString second;
    QString third;
    QString address;
    QString city;
    QString region;
    QString postcode;
    // True when any of them is not empty.
    bool any() const;
};

// One message per shown field that fails its check; empty where it passes or is not shown.
using WithdrawalFieldErrors = WithdrawalFields;

WithdrawalFieldErrors validateWithdrawalFields(const PayoutCurrency &currency, const WithdrawalFields &fields,
                                               const AppLocalizations *texts);
bool allWithdrawalFieldsFilled(const PayoutCurrency &currency, const WithdrawalFields &fields);
// The six trimmed texts of the request.
WithdrawalRequest assembleWithdrawal(const PayoutCurrency &currency, const WithdrawalFields &fields);

} // namespace tv
