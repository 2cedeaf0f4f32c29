#pragma once
// The currencies a withdrawal can be paid out in, each with its bank fields, and the texts of
// those fields.
#include <optional>
#include <set>
#include <vector>

#include <QString>

#include "core/json.h"

namespace tv {

class AppLocalizations;

struct PayoutCurrency {
    QString code;
    QString name;
    bool needsAddress = true;
    bool needsCity = true;
    QString firstFieldKey;
    QString firstHintKey;
    std::optional<QString> secondFieldKey;
    std::optional<QString> secondHintKey;
    std::optional<QString> thirdFieldKey;
    std::optional<QString> thirdHintKey;
    QString regionFieldKey = QStringLiteral("postalCode");
    QString regionHintKey = QStringLiteral("enterPostalCode");
    std::optional<QString> postcodeFieldKey;
    std::optional<QString> postcodeHintKey;

    // 1, 2 or 3.
    int bankFieldCount() const { return !secondFieldKey ? 1 : !thirdFieldKey ? 2 : 3; }
    bool hasPostcode() const { return postcodeFieldKey.has_value(); }
    // "HKD - Hong Kong Dollar"
    QString label() const { return code + QStringLiteral(" - ") + name; }
};

// The 21 currencies in declaration order.
const std::vector<PayoutCurrency> &payoutCurrencyTable();
// Sorted by code, with CNY moved directly after USD.
std::vector<PayoutCurrency> payoutCurrencyOrder(const std::vector<PayoutCurrency> &table);
// The payout settings' "supported_currencies", upper-cased; HKD, AUD and CNY when absent or empty.
std::set<QString> supportedPayoutCodes(const Json &payoutConfig);
// AUD when open, else the first open entry of the list, else the list's first entry.
PayoutCurrency initialPayoutCurrency(const std::vector<PayoutCurrency> &display, const std::set<QString> &supported);

QString bankFieldLabel(const AppLocalizations *texts, const QString &key);
QString bankFieldHint(const AppLocalizations *texts, const QString &hintKey);
QString regionFieldLabel(const PayoutCurrency &currency, const AppLocalizations *texts);
QString regionFieldHint(const PayoutCurrency &currency, const AppLocalizations *texts);
std::optional<QString> postcodeFieldLabel(const PayoutCurrency &currency, const AppLocalizations *texts);
std::optional<QString> postcodeFieldHint(const PayoutCurrency &currency, const AppLocalizations *texts);
QString withdrawalHelpText(const PayoutCurrency &currency, const AppLocalizations *texts);

} // namespace tv
