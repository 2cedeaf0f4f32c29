#pragma once
// Readers of the public rule map (GET "/public/rule"): referral short domains, the payout
// settings, the referral reward tiers made from it, and the process-wide display prices.
#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/json.h"

namespace tv {

// Texts of the list (a map element counts as its "domain"), trimmed, empty ones and non-texts
// skipped; anything that is not a list gives an empty list.
QStringList parseReferralShortDomains(const Json &value);

// The payout settings of a rule map (the stored copy's "payout" reads the same way): minimum and
// fee as the rule sends them, the exchange fee map and the currencies offered. A member of the
// wrong kind throws tv::TypeError.
struct PayoutConfig {
    Json minWithdraw = 50000;
    Json withdrawalFee = 200;
    Json rateFee = Json::object();
    QStringList currencies{QStringLiteral("HKD"), QStringLiteral("AUD"), QStringLiteral("CNY")};

    static PayoutConfig fromJson(const Json &rule);
    Json toJson() const;
};

// One referral reward tier, as the referral page shows it and the stored copy keeps it.
struct ReferralRewardTier {
    QString name;
    std::int64_t directCommission = 0; // percent
    std::vector<std::int64_t> indirectCommission;
    std::int64_t memberThreshold = 0;
    std::int64_t commissionThreshold = 0;

    static ReferralRewardTier fromJson(const Json &json);
    Json toJson() const;
};

// Replaces the process-wide display-price map with `value` (a map; anything else, null
// included, gives an empty map).
void setDisplayPrices(const Json &value);
// The current display-price map; empty until the first rule arrives.
const Json &displayPrices();

} // namespace tv
