#pragma once
// What the referral pages show, worked out from the account holder's data: the tier table and
// badge, the level cards and the next-tier requirements, the downline ranking, the commission
// rows and the earnings figure.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QString>

#include "core/json.h"

namespace tv {

class AppLocalizations;

struct ReferralTierRow {
    const char *name;
    const char *icon;
    std::uint32_t color; // ARGB
};
// Bronze to Diamond.
const std::array<ReferralTierRow, 5> &referralTierTable();
// The table row of a tier number: below 1 is Bronze, above 5 Diamond.
int referralTierIndex(int tierNumber);
// Icon-font code point of a tier icon name; a plain medal for any other name.
int referralTierIcon(const QString &iconName);
// The localized name of the five tier names (exact case); any other text unchanged.
QString referralTierName(const AppLocalizations *texts, const QString &name);

struct ReferralLevelCard {
    int index = 0; // distance - 1
    QString name;
    int members = 0;
    int newThisMonth = 0;
    double commissionCents = 0;
    double commissionRate = 0;
    int icon = 0;
    std::uint32_t color = 0;
};

struct ReferralRequirement {
    double value = 0; // team size or cents earned
    double threshold = 0;
    bool met = false;
    double progress = 0; // 0..1
};

struct NextTierCard {
    QString name;       // the next tier map's "name", shown through referralTierName
    int styleIndex = 0; // row of the tier table
    ReferralRequirement members;
    ReferralRequirement commission;
};

struct ReferralLevelsView {
    bool hasTiers = false;
    std::vector<ReferralLevelCard> cards;
    std::optional<NextTierCard> next;
};

struct ReferralLevelsInput {
    int tier = 1;
    Json tiers = Json::array();
    std::map<int, int> countsByLevel;
    std::map<int, int> joinedThisMonth;
    Json commissionStats = Json::object();
};

ReferralLevelsView buildReferralLevels(const AppLocalizations *texts, const ReferralLevelsInput &in);
// Name of a referral distance by level index (0 = direct).
QString referralDistanceName(const AppLocalizations *texts, int levelIndex);

// Colours of a distance: commission rows darkest first, downline rows lightest first.
std::uint32_t commissionDistanceColor(std::int64_t distance);
std::uint32_t downlineDistanceColor(std::int64_t distance);

// Every member of every level with its "distance", highest "commission" first; at most `limit`.
Json rankDownline(const Json &downline, std::size_t limit = 10);
// "5 March 2024" style text of a "created_at"; empty when it cannot be read.
QString commissionDateText(const AppLocalizations *texts, const Json &createdAt);
// Cents of the earnings card for a period: "month" this month's, any other the total.
double earningsAmount(const Json &commissionStats, const QString &period);

// Days of the "refer_bonus" entry (1 when missing or null).
double referralBonusDays(const Json &bonuses);

// A member of a map as a number, `fallback` when missing, null or not a number.
double numberIn(const Json &map, const char *key, double fallback = 0);

} // namespace tv
