/*
 * Decodes the rules for referral domains, payouts and reward tiers, and keeps the display prices
 * for the whole process. Parsing of domains skips bad entries, while the payout and tier readers
 * throw TypeError when certain members have the wrong kind. The prices live in one map behind
 * displayPriceMap, replaced by setDisplayPrices and read through displayPrices.
 */
#include "backend/models/rule.h"

#include <QString>

#include "backend/models/decoding.h"

namespace tv {

namespace {

Json &displayPriceMap()
{
    // Created on the first call and kept until the program ends. Access is not locked, so setting
    // and reading must not overlap on different threads.
    static Json prices = Json::object();
    return prices;
}

} // namespace

QStringList parseReferralShortDomains(const Json &value)
{
    QStringList domains;
    if (!value.is_array())
        return domains;
    for (const Json &element : value) {
        // Points at the text to use, either the element itself or its "domain" member. The list ["
        // a ", {"domain": "b"}, 5, {}] gives "a" and "b". Order and duplicates are kept.
        const Json *candidate = &element;
        if (element.is_object()) {
            auto it = element.find("domain");
            if (it == element.end())
                continue;
            candidate = &*it;
        }
        if (!candidate->is_string())
            continue;
        const QString domain = toQString(candidate->get_ref<const std::string &>()).trimmed();
        if (!domain.isEmpty())
            domains.push_back(domain);
    }
    return domains;
}

PayoutConfig PayoutConfig::fromJson(const Json &rule)
{
    PayoutConfig c;
    if (const Json *currencies = field::member(rule, "supported_currencies")) {
        if (!currencies->is_array())
            throw TypeError("supported_currencies is not a list");
        // Drops the default currencies first, so a list that is present but empty leaves none.
        c.currencies.clear();
        // A null entry becomes an empty text instead of being skipped, so positions match the
        // rule's list.
        for (const Json &currency : *currencies)
            c.currencies.push_back(currency.is_null() ? QString() : textFormOf(currency));
    }
    if (const Json *rateFee = field::member(rule, "rate_fee_config")) {
        if (!rateFee->is_object())
            throw TypeError("rate_fee_config is not a map");
        c.rateFee = *rateFee;
    }
    // Taken as sent, whatever its kind, unlike the two members above; code that uses it has to
    // check the type.
    if (const Json *minimum = field::member(rule, "min_withdraw_config"))
        c.minWithdraw = *minimum;
    if (const Json *fee = field::member(rule, "withdrawal_fee_config"))
        c.withdrawalFee = *fee;
    return c;
}

Json PayoutConfig::toJson() const
{
    // Started as an array so that no currencies gives an empty list and not null.
    Json list = Json::array();
    for (const QString &currency : currencies)
        list.push_back(textJson(currency));
    return Json{{"min_withdraw_config", minWithdraw},
                {"withdrawal_fee_config", withdrawalFee},
                {"rate_fee_config", rateFee},
                {"supported_currencies", std::move(list)}};
}

ReferralRewardTier ReferralRewardTier::fromJson(const Json &json)
{
    requireObject(json, "ReferralRewardTier");
    ReferralRewardTier t;
    t.name = field::text(json, "name");
    t.directCommission = field::integer(json, "direct_commission");
    if (const Json *indirect = field::arrayOrNone(json, "indirect_commission")) {
        for (const Json &percent : *indirect) {
            // No rounding or text conversion is done here: 10 is accepted, 10.5 or "10" throws.
            if (!isJsonInt64(percent))
                throw TypeError("indirect_commission holds a non-integer");
            t.indirectCommission.push_back(percent.get<std::int64_t>());
        }
    }
    // Without a threshold map both limits keep their defaults, yet toJson still writes the map.
    if (const Json *threshold = field::objectOrNone(json, "threshold")) {
        t.memberThreshold = field::integer(*threshold, "member");
        t.commissionThreshold = field::integer(*threshold, "commission");
    }
    return t;
}

Json ReferralRewardTier::toJson() const
{
    Json indirect = Json::array();
    for (std::int64_t percent : indirectCommission)
        indirect.push_back(percent);
    return Json{{"name", textJson(name)},
                {"direct_commission", directCommission},
                {"indirect_commission", std::move(indirect)},
                {"threshold", Json{{"member", memberThreshold}, {"commission", commissionThreshold}}}};
}

// Replaces the whole map and merges nothing; a value that is not a map clears the prices.
void setDisplayPrices(const Json &value) { displayPriceMap() = value.is_object() ? value : Json::object(); }

// Returns the shared map itself, so a reference held by a caller shows later changes. Copy it to
// keep a snapshot.
const Json &displayPrices() { return displayPriceMap(); }

} // namespace tv
