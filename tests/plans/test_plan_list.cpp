// The plan list built from products, the shop's copy of a plan, store identifiers, display
// prices and the price, duration, badge and plan-name texts.
#include <gtest/gtest.h>

#include "backend/models/rule.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "plans/plan_list.h"
#include "plans/plan_texts.h"
#include "core/distribution.h"

using namespace tv;

namespace {

// Builds a product with nothing but these four fields, so whatever else a plan shows comes from
// buildPlanList itself. The id doubles as the name. The price is in cents and the period in days,
// as the text tests further down read them.
Json product(const char *id, std::int64_t price, double period)
{
    return Json{{"id", id}, {"name", id}, {"price", price}, {"period", period}};
}

// Returns a reference into the given list, so the list has to outlive the result; callers keep it
// in a named variable instead of passing a temporary.
const Json &planWithId(const Json &plans, const char *id)
{
    for (const Json &p : plans)
        if (p["id"] == id)
            return p;
    // Static, because a reference is returned and must stay valid after the call. ADD_FAILURE
    // marks the test as failed without leaving it, so the caller still receives this null value.
    static const Json none;
    ADD_FAILURE() << "no plan " << id;
    return none;
}

std::vector<std::string> idsOf(const Json &plans)
{
    std::vector<std::string> ids;
    for (const Json &p : plans)
        ids.push_back(p["id"].get<std::string>());
    return ids;
}

// Needs the localisation singleton to have its texts loaded by now. They must be the English ones,
// since the period test compares one of them with a literal.
const AppLocalizations &texts() { return *Localization::instance()->texts(); }

TEST(PlanList, OrderCheapestDearestAndColours)
{
    // An empty array and a JSON null, which is no list at all, both give an empty plan list and no
    // error.
    EXPECT_TRUE(buildPlanList(Json::array()).empty());
    EXPECT_TRUE(buildPlanList(Json(nullptr)).empty());

    struct Case {
        const char *what;
        Json products;
        std::vector<std::string> order;
        // Alpha, red, green, blue from the top byte down. Colours and badges are listed in the
        // order of the finished list, not in that of the products.
        std::vector<std::uint32_t> colours;
        std::vector<Json> badges;
    };
    const Json mostPopular = "Most Popular", bestValue = "Best Value";
    // A lone plan takes the colour of the cheapest but the badge of the dearest. At equal highest
    // prices both plans are red, yet just the first after sorting gets "Most Popular": b (60 days)
    // before c (90 days). With three plans the middle one lies halfway between the two inner
    // palette colours, each channel rounded up at one half: red (0x66 + 0xFF) / 2 = 178.5 gives
    // 0xB3, green gives 0xB9, blue 91.5 gives 0x5C.
    const Case cases[] = {
        {"one plan is cheapest and dearest", Json::array({product("a", 500, 30)}), {"a"}, {0xFF2196F3}, {mostPopular}},
        {"equal prices go by period; the first of the highest price is dearest",
         Json::array({product("c", 1000, 90), product("b", 1000, 60), product("a", 500, 30)}),
         {"a", "b", "c"},
         {0xFF2196F3, 0xFFF44336, 0xFFF44336},
         {bestValue, mostPopular, bestValue}},
        {"four plans take the palette exactly",
         Json::array({product("d", 400, 30), product("a", 100, 30), product("c", 300, 30), product("b", 200, 30)}),
         {"a", "b", "c", "d"},
         {0xFF2196F3, 0xFF66BB6A, 0xFFFFB74D, 0xFFF44336},
         {bestValue, bestValue, bestValue, mostPopular}},
        {"three plans blend green and orange in the middle",
         Json::array({product("a", 100, 30), product("b", 200, 30), product("c", 300, 30)}),
         {"a", "b", "c"},
         {0xFF2196F3, 0xFFB3B95C, 0xFFF44336},
         {bestValue, bestValue, mostPopular}},
    };
    for (const Case &c : cases) {
        // Kept apart from the case's own products, so that sorting or filling in the argument in
        // place would show up in the comparison below.
        const Json input = c.products;
        const Json plans = buildPlanList(input);
        EXPECT_EQ(input, c.products) << c.what << ": the input is copied";
        EXPECT_EQ(idsOf(plans), c.order) << c.what;
        // Bounded by both sizes: a list of the wrong length fails in the order check above and
        // does not index past the end here. A case needs as many badges as colours, since both are
        // read with the same index.
        for (std::size_t i = 0; i < plans.size() && i < c.colours.size(); ++i) {
            EXPECT_EQ(plans[i]["color"].get<std::uint32_t>(), c.colours[i]) << c.what << " #" << i;
            EXPECT_EQ(plans[i]["badge"], c.badges[i]) << c.what << " #" << i;
        }
    }
}

TEST(PlanList, ReferencePriceDiscountAndBadge)
{
    struct Case {
        double period;
        std::int64_t price;
        Json originalPrice; // the backend's, null for none
        // Without a usable backend price the reference is 1000 for each month of 30 days, with the
        // months rounded and held between 1 and 1000. 45 days are 1.5 months, so 2 and 2000; 14
        // days round to 0, so 1 and 1000; 40000 days are 1333 months, cut to 1000.
        double expectedOriginal;
        // Follows from the discount against the reference price: 2400 of 3000 is 20 % and earns
        // "Great Deal", 2100 is 30 % and earns "Best Value", 2500 is 17 % and earns none, shown as
        // null.
        Json badge;
    };
    const Case cases[] = {
        {45, 100, nullptr, 2000, "Best Value"},       // 1.5 months round up
        {14, 100, nullptr, 1000, "Best Value"},       // below one month counts one
        {40000, 100, nullptr, 1000000, "Best Value"}, // at most 1000 months
        {90, 2400, nullptr, 3000, "Great Deal"},      // 20 %
        {90, 2100, nullptr, 3000, "Best Value"},      // 30 %
        {90, 2500, nullptr, 3000, nullptr},           // 17 %
        {30, 500, 0, 1000, "Best Value"},             // zero and negative are absent
        {30, 500, -5, 1000, "Best Value"},
        {30, 700, 800, 800, nullptr}, // the backend's reference price, 13 %
        {30, 900, 1200.5, 1200.5, "Great Deal"},
    };
    for (const Case &c : cases) {
        Json target = product("t", c.price, c.period);
        // For a null case the key is left out entirely, so the product looks like one for which
        // the backend sent no reference price.
        if (!c.originalPrice.is_null())
            target["original_price"] = c.originalPrice;
        // The second product is far dearer than any case's price. Without it the plan under test
        // would be the dearest and get "Most Popular" in place of its discount badge.
        const Json plans = buildPlanList(Json::array({target, product("top", 999999, 30)}));
        const Json &plan = planWithId(plans, "t");
        // A floating-point number even where the backend sent the integer 800. The comparison of
        // values below would not notice the difference.
        EXPECT_TRUE(plan["originalPrice"].is_number_float()) << c.period;
        EXPECT_DOUBLE_EQ(plan["originalPrice"].get<double>(), c.expectedOriginal) << c.period << "/" << c.price;
        EXPECT_EQ(plan["badge"], c.badge) << c.period << "/" << c.price;
    }
}

TEST(PlanList, PlanMapKeysAndDefaults)
{
    const Json products = Json::array({
        Json{{"id", "m"},
             {"name", "Monthly"},
             {"apple_sku", "tv.month"},
             {"period", 30},
             {"price", 999},
             {"limit", 3},
             {"purchase_count", 7},
             {"status", "active"}},
        Json{{"id", 42}, {"apple_sku", ""}},
    });
    // The product without a price counts as 0 and sorts first, so plans[0] is the one with id 42
    // and plans[1] is "m", the reverse of the input.
    const Json plans = buildPlanList(products);
    ASSERT_EQ(plans.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = plans[1].begin(); it != plans[1].end(); ++it)
        keys.push_back(it.key());
    // The sequence is compared too, not just the set of keys: the plan keeps its keys in the order
    // they were inserted.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "apple_sku", "period", "price", "originalPrice", "badge", "color",
                                        "features", "limit", "count", "purchase_count"}));
    EXPECT_EQ(plans[1]["limit"], 3);
    // An absent count still has its key, with null as the value, whereas a product field outside
    // the list above, such as status, is dropped.
    EXPECT_TRUE(plans[1]["count"].is_null());
    EXPECT_FALSE(plans[1].contains("status"));
    // The product names no features; the list is filled in by buildPlanList.
    EXPECT_EQ(plans[1]["features"].size(), 6u);
    EXPECT_EQ(plans[1]["features"][0], "Access to Tarnvale connection profiles");
    // Absent name and price, an empty store identifier.
    EXPECT_EQ(plans[0]["id"], 42);
    EXPECT_EQ(plans[0]["name"], "");
    // An empty identifier is treated like a missing one: the key is left out, so a reader has just
    // one form of "none" to handle.
    EXPECT_FALSE(plans[0].contains("apple_sku"));
    EXPECT_EQ(plans[0]["period"], 0);
    EXPECT_EQ(plans[0]["price"], 0);
}

// Display prices and the distribution switch are global state that outlives a test, so the fixture
// sets the prices before each test and puts both back afterwards.
class ShopPlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One entry of each kind: a full one with a fractional Windows price, one whose price is a
        // text, and one that is a bare number instead of an object. The last two must fall back to
        // the plan's own price.
        setDisplayPrices(Json{{"Annual", {{"ios_onetime", 8999}, {"ios_onetime_usd", 5999}, {"windows_onetime", 9999.7}}},
                              {"Monthly", {{"ios_onetime", "999"}}},
                              {"Quarterly", 5}});
    }
    void TearDown() override
    {
        setDisplayPrices(nullptr);
        setDirectDistribution(false);
    }
};

TEST_F(ShopPlanTest, ShopCardPlanTakesTableIdentifiersAndPrices)
{
    struct Case {
        Json plan;
        bool direct;
        Json sku;
        Json displayPrice;
        Json usd; // null: no key
        Json badge;
    };
    // The Windows price 9999.7 is cut to 9999, not rounded, and brings no USD price. "annual"
    // finds its identifier by the normalised name, but the price table and the badge want the
    // exact "Annual", so it keeps its own 100 and has no badge. "VIP" is in no table and keeps the
    // identifier it came with. The badge a plan arrives with is not kept: "Best Value" becomes
    // "MOST_POPULAR" on Annual, and Monthly loses its own.
    const Case cases[] = {
        {{{"name", "Annual"}, {"price", 12000}, {"apple_sku", "backend.year"}, {"badge", "Best Value"}},
         false,
         "VORMELINDQUATHESPORALIXYEA",
         8999,
         5999,
         "MOST_POPULAR"},
        {{{"name", "Annual"}, {"price", 12000}}, true, "VORMELINDQUATHESPORALIXYEA", 9999, nullptr, "MOST_POPULAR"},
        // A text in the table is no price: the plan's own is used.
        {{{"name", "Monthly"}, {"price", 1099}, {"badge", "Most Popular"}},
         false,
         "VORMELINDQUATHESPORALIXMON",
         1099,
         nullptr,
         nullptr},
        {{{"name", "Quarterly"}, {"price", 2499.9}}, false, "VORMELINDQUATHESPORALIXQUA", 2499, nullptr, nullptr},
        {{{"name", "VIP"}, {"apple_sku", "backend.vip"}}, false, "backend.vip", 0, nullptr, nullptr},
        {{{"name", "annual"}, {"price", 100}}, false, "VORMELINDQUATHESPORALIXYEA", 100, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Has to come before the card is built, because the switch decides which platform's price
        // column is read.
        setDirectDistribution(c.direct);
        EXPECT_EQ(storePlatformName(), c.direct ? "windows" : "ios");
        EXPECT_EQ(isAppStoreDistribution(), !c.direct);
        const Json card = buildShopCardPlan(c.plan);
        const std::string what = c.plan.dump();
        EXPECT_EQ(card.value("apple_sku", Json()), c.sku) << what;
        EXPECT_EQ(card["billing"], "onetime") << what;
        EXPECT_EQ(card["display_price"], c.displayPrice) << what;
        // Checked separately, since JSON numbers compare by value and 9999.0 would pass as equal
        // to 9999.
        EXPECT_TRUE(card["display_price"].is_number_integer()) << what;
        EXPECT_EQ(card.value("displayPriceUsd", Json()), c.usd) << what;
        // value() above gives null both for a missing key and for a key holding null; this tells
        // the two apart.
        EXPECT_EQ(card.contains("displayPriceUsd"), !c.usd.is_null()) << what;
        EXPECT_EQ(card["badge"], c.badge) << what;
    }
}

TEST(PlanSku, LookupByExactOrNormalisedName)
{
    // Case, spaces, hyphens and underscores make no difference, but synonyms are not resolved:
    // "Yearly" has no identifier here, although ProductHelper gives it the annual package's name.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {QString("Daily"), QString("VORMELINDQUATHESPORALIXDAY")},
        {QString("Semi-Annual"), QString("VORMELINDQUATHESPORALIXSEM")},
        {QString("semi annual"), QString("VORMELINDQUATHESPORALIXSEM")},
        {QString("SEMI_ANNUAL"), QString("VORMELINDQUATHESPORALIXSEM")},
        {QString("Two-Year"), QString("VORMELINDQUATHESPORALIXTWY")},
        {QString("two_year"), QString("VORMELINDQUATHESPORALIXTWY")},
        {QString("TWO YEAR"), QString("VORMELINDQUATHESPORALIXTWY")},
        {QString("Yearly"), std::nullopt},
        {QString(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[name, sku] : cases)
        EXPECT_EQ(appleSkuForPlanName(name), sku) << qPrintable(name.value_or("(none)"));
    EXPECT_EQ(normalisePlanName(" Semi -\t_Annual "), "semiannual");
}

TEST(PlanPrices, DiscountTextsAndUsdStrikePrice)
{
    struct TextCase {
        Json plan;
        bool discount;
        QString original;
        QString price;
    };
    // The price text prefers display_price, even when it is 0, and falls back to price. The
    // original price text falls back to price when there is no originalPrice, and an empty plan
    // reads as zero.
    const TextCase texts[] = {
        {{{"price", 1000}, {"display_price", 899}, {"originalPrice", 2000.0}}, true, "A$20.00", "A$8.99"},
        {{{"price", 500}}, false, "A$5.00", "A$5.00"},
        {{{"price", 500}, {"display_price", 0}}, false, "A$5.00", "A$0.00"},
        {Json::object(), false, "A$0.00", "A$0.00"},
    };
    for (const TextCase &c : texts) {
        EXPECT_EQ(planHasDiscount(c.plan), c.discount) << c.plan.dump();
        EXPECT_EQ(planOriginalPriceText(c.plan), c.original) << c.plan.dump();
        EXPECT_EQ(planPriceText(c.plan), c.price) << c.plan.dump();
    }

    struct UsdCase {
        Json plan;
        std::optional<std::int64_t> strike;
    };
    // The USD price is scaled by originalPrice / price and lifted to the next amount ending in 99:
    // 999 * 2000 / 1000 = 1998 gives 1999, and about 1009 gives 1099. There is no strike price
    // without a discount, without a positive USD price, or with a price of 0, which could not be
    // divided by.
    const UsdCase usd[] = {
        {{{"displayPriceUsd", 999}, {"originalPrice", 2000.0}, {"price", 1000}}, 1999},
        {{{"displayPriceUsd", 999.9}, {"originalPrice", 1010.0}, {"price", 1000}}, 1099},
        {{{"displayPriceUsd", 1000}, {"originalPrice", 1000.0}, {"price", 1000}}, std::nullopt}, // no discount
        {{{"originalPrice", 2000.0}, {"price", 1000}}, std::nullopt},
        {{{"displayPriceUsd", 0}, {"originalPrice", 2000.0}, {"price", 1000}}, std::nullopt},
        {{{"displayPriceUsd", 999}, {"originalPrice", 2000.0}, {"price", 0}}, std::nullopt},
    };
    for (const UsdCase &c : usd)
        EXPECT_EQ(planUsdStrikePrice(c.plan), c.strike) << c.plan.dump();
    EXPECT_EQ(planUsdStrikePriceText(usd[0].plan), QString("US$19.99"));
    EXPECT_EQ(planUsdStrikePriceText(usd[2].plan), std::nullopt);
    EXPECT_EQ(formatUsdCents(1999), "US$19.99");
    // Amounts below ten cents need the padding zero; without it this would read as fifty cents.
    EXPECT_EQ(formatUsdCents(5), "US$0.05");
}

TEST(PlanTexts, PeriodAndBadgeTexts)
{
    const AppLocalizations &t = texts();
    // The largest unit that reaches 1 is used and its fraction cut off: 1.9 days is 1 day, 0.5
    // days is 12 hours, 0.01 days is 0.24 hours and so 14.4 minutes, shown as 14. Zero ends up in
    // minutes.
    const std::pair<double, QString> periods[] = {
        {30, "30 " + t.dayUnit(30)},   {1, "1 " + t.dayUnit(1)},      {1.9, "1 " + t.dayUnit(1)},
        {0.5, "12 " + t.hourUnit(12)}, {0.125, "3 " + t.hourUnit(3)}, {0.01, "14 " + t.minuteUnit(14)},
        {0, "0 " + t.minuteUnit(0)},
    };
    for (const auto &[days, text] : periods)
        EXPECT_EQ(planPeriodText(&t, days), text) << days;
    // The table above takes its expected units from the same texts object, so a wrong unit text
    // would pass there; this literal pins one down.
    EXPECT_EQ(planPeriodText(&t, 0.5), "12 hours");

    // Both spellings of "Most Popular" occur: the plan list writes the first, the shop card the
    // upper-case one. An unknown badge is shown as it came.
    const std::pair<QString, QString> badges[] = {
        {"", ""},
        {"Best Value", t.bestValue()},
        {"Most Popular", t.mostPopular()},
        {"MOST_POPULAR", t.mostPopular()},
        {"Great Deal", t.greatDeal()},
        {"Launch Offer", "Launch Offer"},
    };
    for (const auto &[badge, text] : badges)
        EXPECT_EQ(planBadgeText(&t, badge), text) << qPrintable(badge);
}

TEST(PlanTexts, ProductNames)
{
    const AppLocalizations &t = texts();
    const std::pair<QString, QString> names[] = {
        {"Daily", t.dailyPackage()},          {"day", t.dailyPackage()},         {"Weekly", t.weeklyPackage()},
        {"MONTH", t.monthlyPackage()},        {"quarter", t.quarterlyPackage()}, {"Semi-Annual", t.semiAnnualPackage()},
        {"half_year", t.semiAnnualPackage()}, {"Yearly", t.annualPackage()},     {"1 Year", t.annualPackage()},
        {"one-year", t.annualPackage()},      {"Two-Year", t.twoYearPackage()},  {"two_year", t.twoYearPackage()},
        {"TWO YEAR", t.twoYearPackage()},     {"biennial", t.twoYearPackage()},  {"45 Days", t.daysPackage(45)},
    };
    // Must exist before the lookups, as the checks below count every record since then: none for
    // the mapped names, then one for each name that falls back.
    LogCapture log;
    for (const auto &[name, text] : names)
        EXPECT_EQ(ProductHelper::getProductName(&t, name), text) << qPrintable(name);
    EXPECT_TRUE(log.records().empty());

    EXPECT_EQ(ProductHelper::getProductName(&t, "VIP"), "VIP Package");
    // Stops the test here if the record is missing, since the next check reads records()[0].
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message,
              "ProductHelper.getProductName: unmapped product name \"VIP\" (normalised \"vip\") — falling back to "
              "untranslated English. Add a case above and an l10n key for this plan.");
    // Only the exact "<n> Days" form names a number of days.
    EXPECT_EQ(ProductHelper::getProductName(&t, "45 days"), "45 days Package");
    // In many regular expression dialects "$" also matches before a final line break; this name
    // shows that the pattern has to cover the whole text.
    EXPECT_EQ(ProductHelper::getProductName(&t, "45 Days\n"), "45 Days\n Package");
    EXPECT_EQ(log.records().size(), 3u);
}

TEST(PlanRefresh, TwoYearTestAndMembershipRefreshDue)
{
    // The period must be a JSON number equal to 730, whole or floating; the text "730" does not
    // count. Elements that are not objects are skipped, and an object in place of the array gives
    // false.
    const std::pair<Json, bool> lists[] = {
        {Json::array(), false},
        {Json::parse(R"([{"period": 730}])"), true},
        {Json::parse(R"([{"period": 730.0}])"), true},
        {Json::parse(R"([{"period": "730"}])"), false},
        {Json::parse(R"([1, {"period": 365}, {"period": 730}])"), true},
        {Json::parse(R"({"period": 730})"), false},
    };
    for (const auto &[list, expected] : lists)
        EXPECT_EQ(containsTwoYearPlan(list), expected) << list.dump();

    struct Case {
        bool force, signedIn;
        // The account last refreshed, none before the first time. A refresh is due when it differs
        // from the current account "u-1".
        std::optional<QString> last;
        bool due;
    };
    // Being signed in comes first: force does not make a refresh due for a signed-out user, but it
    // does repeat one for the same account.
    const Case cases[] = {
        {true, false, std::nullopt, false},  {false, true, std::nullopt, true},  {false, true, QString("u-1"), false},
        {false, true, QString("u-2"), true}, {true, true, QString("u-1"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(membershipRefreshDue("u-1", c.force, c.signedIn, c.last), c.due)
            << c.force << c.signedIn << qPrintable(c.last.value_or("none"));
}

} // namespace
