// Tiers, level cards and next-tier requirements; the downline ranking, commission rows and
// earnings; the invitation's bonus days.
#include <gtest/gtest.h>

#include "l10n/localization_scope.h"
#include "referral/referral_figures.h"

using namespace tv;

namespace {

// Returns the texts the localization currently holds. Expectations that read from it use the same
// object as the code under test, so they do not depend on the wording.
const AppLocalizations *referralEnglish() { return Localization::instance()->texts(); }

// Tier maps as the account holder builds them, with these rates and thresholds.
Json referralTierMaps(int count, const Json &rates, const Json &thresholds = Json())
{
    // The names repeat after five, so a count above five still gives valid tiers.
    static const char *const names[] = {"Bronze", "Silver", "Gold", "Platinum", "Diamond"};
    Json tiers = Json::array();
    for (int i = 0; i < count; ++i) {
        Json indirect = Json::array();
        // The first rate is the direct one and the rest are indirect: 20, 10, 5 becomes direct 20
        // and indirect [10, 5]. The rates must hold at least one entry, because rates[0] is read
        // without a check.
        for (std::size_t r = 1; r < rates.size(); ++r)
            indirect.push_back(rates[r]);
        Json tier{{"name", names[i % 5]}, {"direct_commission", rates[0]}, {"indirect_commission", indirect}};
        // A null entry, or a list shorter than the tiers, leaves the threshold out altogether. The
        // tests use this to reach the default requirements.
        if (thresholds.is_array() && static_cast<std::size_t>(i) < thresholds.size() && !thresholds[i].is_null())
            tier["threshold"] = thresholds[i];
        tiers.push_back(tier);
    }
    return tiers;
}

ReferralLevelsInput referralLevelsInputOf(int tier, Json tiers)
{
    ReferralLevelsInput in;
    in.tier = tier;
    in.tiers = std::move(tiers);
    return in;
}

} // namespace

TEST(ReferralTiers, TierNumbersOutsideTheTableClampToItsEnds)
{
    // Tiers count from 1 and the table from 0, so tier 3 gives index 2. Values below 1 end at
    // index 0 and values above 5 at index 4.
    const std::pair<int, int> cases[] = {{-3, 0}, {0, 0}, {1, 0}, {3, 2}, {5, 4}, {9, 4}};
    for (const auto &[tier, index] : cases)
        EXPECT_EQ(referralTierIndex(tier), index) << tier;
    EXPECT_EQ(referralTierTable()[3].color, 0xFF9C27B0u);
    EXPECT_STREQ(referralTierTable()[4].icon, "diamond");
    EXPECT_EQ(referralTierIcon(QStringLiteral("stars")), 0xe8d0);
    // An unknown icon name and an empty one share the same fallback icon.
    EXPECT_EQ(referralTierIcon(QStringLiteral("unknown")), referralTierIcon(QString()));
    EXPECT_EQ(referralTierName(referralEnglish(), QStringLiteral("Gold")), referralEnglish()->tierGold());
    // The match is case-sensitive: "gold" is not recognized and comes back unchanged instead of
    // translated.
    EXPECT_EQ(referralTierName(referralEnglish(), QStringLiteral("gold")), QStringLiteral("gold"));
}

TEST(ReferralTiers, TheTierDecidesTheCardsAndWhetherANextTierShows)
{
    // The number of cards is the smaller of the tier and the number of rates: tier 2 with one rate
    // gives 1 card, and tier 7 with seven rates gives 7. nextStyle counts from 0 and is compared
    // only when a next tier is expected.
    struct Case {
        int tier;
        int maps;
        Json rates;
        int cards;
        bool next;
        int nextStyle;
    };
    const Case cases[] = {
        {1, 5, Json::array({20, 10, 5}), 1, false, 0},       // lowest tier: nothing to climb towards here
        {3, 5, Json::array({20, 10, 5, 2, 1}), 3, true, 3},  // next is Platinum
        {5, 5, Json::array({20, 10, 5, 2, 1}), 5, false, 0}, // top
        {7, 5, Json::array({20, 10, 5, 2, 1, 1, 1}), 7, false, 0},
        {4, 3, Json::array({20, 10, 5, 2, 1}), 4, false, 0}, // beyond the tier list
        {2, 5, Json::array({20}), 1, true, 2},               // fewer rates than the tier
    };
    for (const Case &c : cases) {
        const ReferralLevelsView view =
            buildReferralLevels(referralEnglish(), referralLevelsInputOf(c.tier, referralTierMaps(c.maps, c.rates)));
        ASSERT_TRUE(view.hasTiers);
        EXPECT_EQ(view.cards.size(), static_cast<std::size_t>(c.cards)) << c.tier;
        EXPECT_EQ(view.next.has_value(), c.next) << c.tier;
        // The second condition keeps a missing next tier from being dereferenced after the
        // expectation above has already failed.
        if (c.next && view.next) {
            EXPECT_EQ(view.next->styleIndex, c.nextStyle) << c.tier;
        }
    }
    const ReferralLevelsView seven = buildReferralLevels(
        referralEnglish(), referralLevelsInputOf(7, referralTierMaps(5, Json::array({20, 10, 5, 2, 1, 1, 1}))));
    ASSERT_EQ(seven.cards.size(), 7u);
    EXPECT_EQ(seven.cards[0].commissionRate, 20);
    EXPECT_EQ(seven.cards[0].color, 0xFF075A4Cu);
    EXPECT_EQ(seven.cards[4].name, referralEnglish()->quinaryReferral());
    // Only five levels have names of their own. From the sixth on, the direct referral text gets
    // the level number, and the card takes a fallback colour.
    EXPECT_EQ(seven.cards[5].name, referralEnglish()->directReferral() + QStringLiteral(" L6"));
    EXPECT_EQ(seven.cards[6].name, referralEnglish()->directReferral() + QStringLiteral(" L7"));
    EXPECT_EQ(seven.cards[6].color, 0xFF9E9E9Eu);
    EXPECT_EQ(seven.cards[6].icon, seven.cards[4].icon); // the globe

    EXPECT_FALSE(buildReferralLevels(referralEnglish(), referralLevelsInputOf(3, Json::array())).hasTiers);
}

TEST(ReferralTiers, NextTierRequirementsAndTheirProgress)
{
    struct Case {
        Json threshold; // of the next tier (null: none)
        int team;
        double earned;
        double memberThreshold, commissionThreshold;
        bool membersMet, commissionMet;
        double membersProgress, commissionProgress;
    };
    // Progress is the value divided by the threshold, capped at 1: 30000 / 100000 = 0.3, while 25
    // of 20 members stays at 1.0. A part missing from the threshold falls back to 50 members or
    // 50000 commission. A threshold of zero counts as met, with full progress instead of a
    // division by zero.
    const Case cases[] = {
        {Json{{"member", 20}, {"commission", 100000}}, 25, 30000, 20, 100000, true, false, 1.0, 0.3},
        {Json(), 10, 50000, 50, 50000, false, true, 0.2, 1.0}, // defaults
        {Json(12), 6, 0, 12, 50000, false, false, 0.5, 0.0},   // a bare team size
        {Json{{"commission", 2000}}, 0, 500, 50, 2000, false, false, 0.0, 0.25},
        {Json{{"member", 0}, {"commission", 0}}, 0, 0, 0, 0, true, true, 1.0, 1.0},
    };
    for (const Case &c : cases) {
        // The user is at tier 2, so the next tier is the third map, Gold. That is why the case's
        // threshold sits in the third place after two empty ones.
        ReferralLevelsInput in =
            referralLevelsInputOf(2, referralTierMaps(5, Json::array({20, 10}), Json::array({Json(), Json(), c.threshold})));
        // The team is spread over two levels, 25 becoming 12 + 13, so the expected total proves
        // that the levels are added up.
        in.countsByLevel = {{0, c.team / 2}, {1, c.team - c.team / 2}};
        in.commissionStats = Json{{"total_earned", c.earned}};
        const ReferralLevelsView view = buildReferralLevels(referralEnglish(), in);
        ASSERT_TRUE(view.next) << c.threshold.dump();
        EXPECT_EQ(view.next->name, QStringLiteral("Gold"));
        EXPECT_EQ(view.next->members.value, c.team);
        EXPECT_EQ(view.next->members.threshold, c.memberThreshold) << c.threshold.dump();
        EXPECT_EQ(view.next->commission.threshold, c.commissionThreshold) << c.threshold.dump();
        EXPECT_EQ(view.next->members.met, c.membersMet) << c.threshold.dump();
        EXPECT_EQ(view.next->commission.met, c.commissionMet) << c.threshold.dump();
        EXPECT_DOUBLE_EQ(view.next->members.progress, c.membersProgress) << c.threshold.dump();
        EXPECT_DOUBLE_EQ(view.next->commission.progress, c.commissionProgress) << c.threshold.dump();
    }
}

TEST(ReferralTiers, LevelFiguresComeFromTheirOwnDistance)
{
    ReferralLevelsInput in = referralLevelsInputOf(3, referralTierMaps(5, Json::array({20, 10, 5})));
    // These maps count levels from 0, while by_distance uses text keys from 1. Level 2 here and
    // "3" below therefore belong to the same third card.
    in.countsByLevel = {{0, 4}, {2, 1}};
    in.joinedThisMonth = {{0, 2}};
    // The key "x" is not a number and "2" holds null. Neither may disturb the other levels, and
    // the second card shows 0.
    in.commissionStats = Json::parse(R"({"total_earned": 1700, "by_distance": {"1": 1500, "3": 200, "x": 9, "2": null}})");
    const ReferralLevelsView view = buildReferralLevels(referralEnglish(), in);
    ASSERT_EQ(view.cards.size(), 3u);
    EXPECT_EQ(view.cards[0].members, 4);
    EXPECT_EQ(view.cards[0].newThisMonth, 2);
    EXPECT_EQ(view.cards[0].commissionCents, 1500);
    EXPECT_EQ(view.cards[1].members, 0);
    EXPECT_EQ(view.cards[1].commissionCents, 0);
    EXPECT_EQ(view.cards[1].commissionRate, 10);
    EXPECT_EQ(view.cards[2].members, 1);
    EXPECT_EQ(view.cards[2].commissionCents, 200);
}

TEST(ReferralDownline, RanksEveryLevelByCommissionAndKeepsTen)
{
    const Json downline = Json::parse(R"({"downline": [[{"id": "a", "commission": 100}],
                                                        [{"id": "b", "commission": 500}, {"id": "c", "commission": 300}],
                                                        null]})");
    // The distance is the position of the member's level plus one, so "b" from the second list
    // gets 2. The null third level adds nobody.
    const Json ranked = rankDownline(downline);
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0]["id"], "b");
    EXPECT_EQ(ranked[0]["distance"], 2);
    EXPECT_EQ(ranked[1]["id"], "c");
    EXPECT_EQ(ranked[2]["id"], "a");
    EXPECT_EQ(ranked[2]["distance"], 1);
    EXPECT_EQ(downlineDistanceColor(2), 0xFF3BBFB2u);
    EXPECT_EQ(downlineDistanceColor(1), 0xFF79D7CCu);
    EXPECT_EQ(downline["downline"][1][0].count("distance"), 0u); // copies, not the held maps

    Json big{{"downline", Json::array()}};
    // Builds 30 members with commissions 0 to 29, the highest in the last level. The ten kept run
    // from 29 down to 20, so the cut comes after sorting across all levels.
    for (int level = 0; level < 3; ++level) {
        Json members = Json::array();
        for (int m = 0; m < 10; ++m)
            members.push_back(Json{{"commission", level * 10 + m}});
        big["downline"].push_back(members);
    }
    const Json top = rankDownline(big);
    ASSERT_EQ(top.size(), 10u);
    EXPECT_EQ(top[0]["commission"], 29);
    EXPECT_EQ(top[9]["commission"], 20);
    // A null or absent downline gives an empty ranking instead of an error.
    EXPECT_TRUE(rankDownline(Json{{"downline", nullptr}}).empty());
    EXPECT_TRUE(rankDownline(Json::object()).empty());
}

TEST(ReferralEarnings, RowsAndSummary)
{
    EXPECT_EQ(commissionDistanceColor(1), 0xFF075A4Cu);
    EXPECT_EQ(commissionDistanceColor(5), 0xFF79D7CCu);
    EXPECT_EQ(commissionDistanceColor(7), 0xFF9E9E9Eu);
    // Distances start at 1, so 0 gets the same fallback colour as those beyond 5.
    EXPECT_EQ(commissionDistanceColor(0), 0xFF9E9E9Eu);

    // The calendar date as written: a late UTC evening stays on its own day.
    EXPECT_EQ(commissionDateText(referralEnglish(), Json("2024-03-05T23:30:00Z")),
              QStringLiteral("5 ") + referralEnglish()->monthMar() + QStringLiteral(" 2024"));
    EXPECT_EQ(commissionDateText(referralEnglish(), Json("2024-12-31T00:00:00.000Z")),
              QStringLiteral("31 ") + referralEnglish()->monthDec() + QStringLiteral(" 2024"));
    // Text that is not a date and a value that is not text both give an empty result.
    EXPECT_TRUE(commissionDateText(referralEnglish(), Json("not a date")).isEmpty());
    EXPECT_TRUE(commissionDateText(referralEnglish(), Json(17)).isEmpty());

    const Json stats{{"this_month", 1234}, {"total_earned", 56789}};
    EXPECT_EQ(earningsAmount(stats, QStringLiteral("month")), 1234);
    // "month" reads this_month, while "year" reads total_earned. A missing figure counts as 0.
    EXPECT_EQ(earningsAmount(stats, QStringLiteral("year")), 56789);
    EXPECT_EQ(earningsAmount(Json::object(), QStringLiteral("month")), 0);
    EXPECT_EQ(earningsAmount(Json::object(), QStringLiteral("year")), 0);
}

TEST(ReferralInvitation, BonusDaysOfTheReferBonus)
{
    // One day is the default when there is no refer_bonus entry or its days are missing or null. A
    // number that is present is passed on as it stands, so 0, -2 and 2.7 are neither replaced nor
    // rounded. Entries that are not objects, like the 7, are skipped.
    const std::pair<const char *, double> cases[] = {
        {R"([])", 1},
        {R"([{"name": "welcome_bonus", "days": 3}])", 1},
        {R"([{"name": "refer_bonus", "days": 7}])", 7},
        {R"([{"name": "refer_bonus", "days": 2.7}])", 2.7},
        {R"([{"name": "refer_bonus", "days": 0}])", 0},
        {R"([{"name": "refer_bonus", "days": -2}])", -2},
        {R"([{"name": "refer_bonus", "days": null}])", 1},
        {R"([{"name": "refer_bonus"}, {"name": "refer_bonus", "days": 9}])", 1}, // the first entry counts
        {R"([7, {"name": "refer_bonus", "days": 4}])", 4},
    };
    for (const auto &[bonuses, days] : cases)
        EXPECT_DOUBLE_EQ(referralBonusDays(Json::parse(bonuses)), days) << bonuses;
}
