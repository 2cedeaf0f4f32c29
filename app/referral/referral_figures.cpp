/*
 * Turns the account holder's tiers, commission stats, downline and bonuses from JSON into the
 * values the referral pages draw, keeping no state between calls. buildReferralLevels does the
 * largest part: it picks the row for the holder's tier, joins rates, member counts and earnings
 * into one card per level, then measures the holder against the next tier's thresholds. Fields
 * read through numberIn give a fallback when missing or mistyped. Texts come from AppLocalizations
 * when one is passed, otherwise from built-in English or the given text.
 */
#include "referral/referral_figures.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>

#include "core/instant.h"
#include "l10n/app_localizations.h"

namespace tv {
namespace {

constexpr int kReferralMemberThreshold = 50;
constexpr double kReferralCommissionThreshold = 50000;
constexpr std::uint32_t kReferralGrey = 0xFF9E9E9E;
// Ordered dark to light. The level cards and both distance colour functions index this list
// directly, and their range checks rely on its length of five.
constexpr std::array<std::uint32_t, 5> kReferralShades = {0xFF075A4C, 0xFF13795B, 0xFF159E9A, 0xFF3BBFB2, 0xFF79D7CC};

// Builds one bar of the next-tier card. With 30 of 50 the result is unmet with progress 0.6; with
// 80 of 50 it is met and progress is held at 1.
ReferralRequirement referralRequirementOf(double value, double threshold)
{
    ReferralRequirement r;
    r.value = value;
    r.threshold = threshold;
    r.met = value >= threshold;
    // A zero threshold is met by anything: a full bar.
    r.progress = threshold > 0 ? std::clamp(value / threshold, 0.0, 1.0) : 1.0;
    return r;
}

int referralDistanceIcon(int levelIndex)
{
    switch (levelIndex) {
    case 0:
        return 0xe7fd; // person
    case 1:
        return 0xe7fb; // people
    case 2:
        return 0xe7ef; // group
    case 3:
        return 0xe8d3; // two people side by side, for the handshake
    default:
        return 0xe80b; // public (globe)
    }
}

} // namespace

// Accepts JSON numbers only, so a numeric string such as "12" gives the fallback too.
double numberIn(const Json &map, const char *key, double fallback)
{
    if (!map.is_object())
        return fallback;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number())
        return fallback;
    return it->get<double>();
}

// Row order is the tier rank, so referralTierIndex can be used as an index here. The names and
// icon names are also the keys that referralTierName and referralTierIcon compare with.
const std::array<ReferralTierRow, 5> &referralTierTable()
{
    static const std::array<ReferralTierRow, 5> table = {{
        {"Bronze", "workspace_premium", 0xFF8B6914},
        {"Silver", "military_tech", 0xFF607D8B},
        {"Gold", "emoji_events", 0xFFD4AF37},
        {"Platinum", "stars", 0xFF9C27B0},
        {"Diamond", "diamond", 0xFF00BCD4},
    }};
    return table;
}

int referralTierIndex(int tierNumber) { return std::clamp(tierNumber - 1, 0, 4); }

int referralTierIcon(const QString &iconName)
{
    if (iconName == QLatin1String("workspace_premium"))
        return 0xe7af;
    if (iconName == QLatin1String("military_tech"))
        return 0xea3f;
    if (iconName == QLatin1String("emoji_events"))
        return 0xea23;
    if (iconName == QLatin1String("stars"))
        return 0xe8d0;
    if (iconName == QLatin1String("diamond"))
        return 0xead5;
    return 0xe838; // plain medal
}

QString referralTierName(const AppLocalizations *t, const QString &name)
{
    if (!t)
        return name;
    if (name == QLatin1String("Bronze"))
        return t->tierBronze();
    if (name == QLatin1String("Silver"))
        return t->tierSilver();
    if (name == QLatin1String("Gold"))
        return t->tierGold();
    if (name == QLatin1String("Platinum"))
        return t->tierPlatinum();
    if (name == QLatin1String("Diamond"))
        return t->tierDiamond();
    return name;
}

QString referralDistanceName(const AppLocalizations *t, int levelIndex)
{
    const auto named = [t](int i) -> QString {
        if (!t) {
            static const char *const english[] = {"Direct Referral", "Secondary Referral", "Tertiary Referral",
                                                  "Quaternary Referral", "Quinary Referral"};
            return QString::fromLatin1(english[i]);
        }
        switch (i) {
        case 0:
            return t->directReferral();
        case 1:
            return t->secondaryReferral();
        case 2:
            return t->tertiaryReferral();
        case 3:
            return t->quaternaryReferral();
        default:
            return t->quinaryReferral();
        }
    };
    if (levelIndex >= 0 && levelIndex < 5)
        return named(levelIndex);
    // Levels past the five named ones reuse the direct name with a one-based number: index 5 gives
    // "Direct Referral L6" in English.
    return named(0) + QStringLiteral(" L") + QString::number(levelIndex + 1);
}

ReferralLevelsView buildReferralLevels(const AppLocalizations *t, const ReferralLevelsInput &in)
{
    ReferralLevelsView view;
    const int position = std::clamp(in.tier - 1, 0, 4);
    if (!in.tiers.is_array() || in.tiers.empty())
        return view;
    view.hasTiers = true;
    const int count = static_cast<int>(in.tiers.size());
    // The tier may exceed the rows received: tier 4 with two rows takes its rates from row index
    // 1, while position stays 3, so no next tier is found below.
    const Json &current = in.tiers[static_cast<std::size_t>(std::min(position, count - 1))];

    // Index 0 is the direct rate, then the indirect ones: 20 with 5 and 3 gives 20, 5, 3. An entry
    // that is not a number becomes 0, which keeps later rates on their level.
    std::vector<double> rates{numberIn(current, "direct_commission")};
    if (current.is_object() && current.contains("indirect_commission") && current["indirect_commission"].is_array())
        for (const Json &r : current["indirect_commission"])
            rates.push_back(r.is_number() ? r.get<double>() : 0.0);

    // Sums every level in the map, even those that get no card, since the member requirement
    // counts the whole team.
    int team = 0;
    for (const auto &[level, n] : in.countsByLevel)
        team += n;
    const double earned = numberIn(in.commissionStats, "total_earned");
    std::map<int, double> byDistance;
    if (in.commissionStats.is_object() && in.commissionStats.contains("by_distance")
        && in.commissionStats["by_distance"].is_object()) {
        for (const auto &[key, value] : in.commissionStats["by_distance"].items()) {
            bool ok = false;
            const int d = QString::fromStdString(key).toInt(&ok);
            if (ok)
                byDistance[d] = value.is_number() ? value.get<double>() : 0.0;
        }
    }

    const Json *next = position + 1 < count ? &in.tiers[static_cast<std::size_t>(position + 1)] : nullptr;
    double memberThreshold = kReferralMemberThreshold;
    double commissionThreshold = kReferralCommissionThreshold;
    if (next && next->is_object() && next->contains("threshold")) {
        const Json &threshold = (*next)["threshold"];
        // An object carries both limits, and each absent one keeps its default. A plain number
        // sets the member limit alone and leaves the commission limit at 50000.
        if (threshold.is_object()) {
            memberThreshold = numberIn(threshold, "member", kReferralMemberThreshold);
            commissionThreshold = numberIn(threshold, "commission", kReferralCommissionThreshold);
        } else if (threshold.is_number()) {
            memberThreshold = threshold.get<double>();
        }
    }

    // A level needs both a rate and a tier that reaches it: four rates at tier 2 give two cards,
    // and tier 0 gives none.
    for (int i = 0; i < static_cast<int>(rates.size()) && i < in.tier; ++i) {
        ReferralLevelCard card;
        card.index = i;
        card.name = referralDistanceName(t, i);
        const auto members = in.countsByLevel.find(i);
        card.members = members == in.countsByLevel.end() ? 0 : members->second;
        const auto joined = in.joinedThisMonth.find(i);
        card.newThisMonth = joined == in.joinedThisMonth.end() ? 0 : joined->second;
        // Distances start at 1 while the count maps start at 0, so card 0 reads the entry "1".
        const auto cents = byDistance.find(i + 1);
        card.commissionCents = cents == byDistance.end() ? 0 : cents->second;
        card.commissionRate = rates[static_cast<std::size_t>(i)];
        card.icon = referralDistanceIcon(i);
        card.color = i < 5 ? kReferralShades[static_cast<std::size_t>(i)] : kReferralGrey;
        view.cards.push_back(card);
    }

    // A holder at tier 1 or at the last row gets level cards but no next-tier card.
    if (in.tier > 1 && in.tier < count && next) {
        NextTierCard card;
        if (next->is_object() && next->contains("name") && (*next)["name"].is_string())
            card.name = QString::fromStdString((*next)["name"].get<std::string>());
        card.styleIndex = std::min(position + 1, 4);
        card.members = referralRequirementOf(team, memberThreshold);
        card.commission = referralRequirementOf(earned, commissionThreshold);
        view.next = card;
    }
    return view;
}

std::uint32_t commissionDistanceColor(std::int64_t distance)
{
    if (distance >= 1 && distance <= 5)
        return kReferralShades[static_cast<std::size_t>(distance - 1)];
    return kReferralGrey;
}

// Mirrors commissionDistanceColor: distance 1 gives index 4, the lightest shade, and distance 5
// gives index 0.
std::uint32_t downlineDistanceColor(std::int64_t distance)
{
    if (distance >= 1 && distance <= 5)
        return kReferralShades[static_cast<std::size_t>(5 - distance)];
    return kReferralGrey;
}

// Flattens the levels into one list. The position of a member's array sets its distance and
// replaces any distance the member already had; a skipped level still uses up its number. A member
// that is not an object keeps a place, ranked with a commission of 0.
Json rankDownline(const Json &downline, std::size_t limit)
{
    Json all = Json::array();
    if (!downline.is_object() || !downline.contains("downline") || !downline["downline"].is_array())
        return all;
    const Json &levels = downline["downline"];
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!levels[i].is_array())
            continue;
        for (const Json &member : levels[i]) {
            Json copy = member.is_object() ? member : Json::object();
            copy["distance"] = static_cast<std::int64_t>(i + 1);
            all.push_back(std::move(copy));
        }
    }
    // Stable: members with equal commission keep level order.
    std::stable_sort(all.begin(), all.end(),
                     [](const Json &a, const Json &b) { return numberIn(a, "commission") > numberIn(b, "commission"); });
    // Cut only after sorting, because the highest commissions can sit in any level.
    if (all.size() > limit)
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(limit), all.end());
    return all;
}

QString commissionDateText(const AppLocalizations *t, const Json &createdAt)
{
    if (!createdAt.is_string())
        return {};
    Instant at;
    try {
        at = Instant::parseIso8601(std::string_view(createdAt.get_ref<const std::string &>()));
    } catch (...) {
        return {};
    }
    // The day is read in UTC or in local time depending on how the text was parsed, so near
    // midnight this choice decides which date is shown.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch(), at.isUtc() ? Qt::UTC : Qt::LocalTime);
    const QDate date = when.date();
    static const char *const english[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    QString month = QString::fromLatin1(english[date.month() - 1]);
    if (t) {
        const QString names[] = {t->monthJan(), t->monthFeb(), t->monthMar(), t->monthApr(), t->monthMay(), t->monthJun(),
                                 t->monthJul(), t->monthAug(), t->monthSep(), t->monthOct(), t->monthNov(), t->monthDec()};
        month = names[date.month() - 1];
    }
    return QString::number(date.day()) + QLatin1Char(' ') + month + QLatin1Char(' ') + QString::number(date.year());
}

double earningsAmount(const Json &stats, const QString &period)
{
    return period == QLatin1String("month") ? numberIn(stats, "this_month") : numberIn(stats, "total_earned");
}

double referralBonusDays(const Json &bonuses)
{
    if (!bonuses.is_array())
        return 1;
    // The first entry named refer_bonus decides, even if later ones share the name.
    for (const Json &b : bonuses) {
        if (!b.is_object() || !b.contains("name") || b["name"] != "refer_bonus")
            continue;
        return numberIn(b, "days", 1);
    }
    return 1;
}

} // namespace tv
