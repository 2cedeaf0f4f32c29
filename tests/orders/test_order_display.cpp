// How an order map is shown: readable or not, status styles, amounts, titles and ages.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "orders/order_display.h"
#include "plans/plan_list.h"
#include "plans/plan_texts.h"

namespace tv {
namespace {

// The text goes straight to the parser and nothing here checks the result, so each literal below
// has to be well-formed JSON, even where the order it describes is meant to be rejected.
Json orderJson(const char *text) { return Json::parse(text); }

TEST(OrderDisplay, UnreadableOrdersGiveNone)
{
    // An empty object and a null value both give an empty result.
    EXPECT_FALSE(parseOrderOrNull(Json::object()));
    EXPECT_FALSE(parseOrderOrNull(Json()));
    // The id is fine here; text in place of a number for the amount is enough to reject the whole
    // order.
    EXPECT_FALSE(parseOrderOrNull(orderJson(R"({"id": "o-1", "amount": "three"})")));
    EXPECT_FALSE(parseOrderOrNull(orderJson(R"([1, 2])")));
    // An id may be a number, unlike an amount given as text: 17 is kept as the string "17".
    const auto order = parseOrderOrNull(orderJson(R"({"id": 17, "status": "completed", "created_at": "2024-05-02T10:00:00"})"));
    // This has to stop the test on failure, because the lines after it dereference the optional.
    ASSERT_TRUE(order);
    EXPECT_EQ(order->id, "17");
    ASSERT_TRUE(order->createdAt);
    // A zone-less server time is UTC.
    EXPECT_EQ(order->createdAt->microsSinceEpoch(), Instant::parseIso8601("2024-05-02T10:00:00Z").microsSinceEpoch());
}

TEST(OrderDisplay, StatusStylesAndLabels)
{
    const AppLocalizations *t = Localization::instance()->texts();
    // An arbitrary colour that differs from both status colours, so a returned fallback can be
    // told from a real style.
    const QColor other(0x12, 0x34, 0x56);
    struct Case {
        const char *status;
        QString label;
        QColor color;
        int icon;
    };
    // Label and style are matched separately. "complete" and "refunded" have a label of their own,
    // yet take the caller's fallback colour and the neutral icon.
    const Case cases[] = {
        {"completed", t->completed(), QColor::fromRgba(0xFF4CAF50), 0xe86c},
        // Styles and labels ignore case; the chips and the filter do not (below).
        {"Completed", t->completed(), QColor::fromRgba(0xFF4CAF50), 0xe86c},
        {"complete", t->completed(), other, 0xe88e},
        {"pending", t->pending(), QColor::fromRgba(0xFFFF9800), 0xe8b5},
        {"PENDING", t->pending(), QColor::fromRgba(0xFFFF9800), 0xe8b5},
        {"refunded", t->refunded(), other, 0xe88e},
        // Anything unknown reads as pending but keeps the neutral look.
        {"cancelled", t->pending(), other, 0xe88e},
        {"", t->pending(), other, 0xe88e},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(orderStatusLabel(t, c.status), c.label) << c.status;
        EXPECT_EQ(orderStatusColor(c.status, other), c.color) << c.status;
        EXPECT_EQ(orderStatusIcon(c.status), c.icon) << c.status;
    }
    std::vector<Order> orders;
    // Order::fromJson is used because parseOrderOrNull turns down an empty object. Neither
    // "Completed" nor the order without a status may be counted, so both counts stay at 1.
    for (const Json &map : orderJson(R"([{"status": "completed"}, {"status": "Completed"}, {"status": "pending"}, {}])"))
        orders.push_back(Order::fromJson(map));
    EXPECT_EQ(countOrdersWithStatus(orders, "completed"), 1);
    EXPECT_EQ(countOrdersWithStatus(orders, "pending"), 1);
}

TEST(OrderDisplay, AmountsAndTitlesComeFromTheMatchingPlan)
{
    const AppLocalizations *t = Localization::instance()->texts();
    // Prices are in cents. The second plan has no name, so its title has to come from its 730-day
    // period, and the third has a numeric id.
    const Json plans = buildPlanList(orderJson(R"([
        {"id": "p-month", "name": "Monthly", "price": 1990, "period": 30},
        {"id": "p-two", "name": "", "price": 15000, "period": 730},
        {"id": 42, "name": "Quarterly", "price": 2500, "period": 90}
    ])"));
    struct Case {
        const char *order;
        std::int64_t cents;
        QString title;
    };
    // A paid_amount wins, even when it is 0. Otherwise the matching plan's price is multiplied by
    // the amount: 1990 x 3 = 5970, with the order's own price of 1 ignored. A missing amount
    // counts as one, and with neither plan nor price the result is 0.
    const Case cases[] = {
        {R"({"product_id": "p-month", "amount": 3, "price": 1})", 5970, ProductHelper::getProductName(t, "Monthly")},
        {R"({"product_id": "p-month"})", 1990, ProductHelper::getProductName(t, "Monthly")},
        // Paid, with what it was paid: a promo that took the whole price leaves nothing.
        {R"({"product_id": "p-month", "amount": 2, "paid_amount": 0})", 0, ProductHelper::getProductName(t, "Monthly")},
        {R"({"product_id": "p-month", "amount": 2, "paid_amount": 3980})", 3980, ProductHelper::getProductName(t, "Monthly")},
        {R"({"product_id": "p-two", "amount": 2})", 30000, ProductHelper::getProductName(t, "2 Year")},
        // A numeric product id matches a numeric plan id.
        {R"({"product_id": 42})", 2500, ProductHelper::getProductName(t, "Quarterly")},
        // No matching plan: the order's own price and name.
        {R"({"product_id": "p-gone", "price": 999, "amount": 2, "product_name": "Monthly"})", 1998,
         ProductHelper::getProductName(t, "Monthly")},
        {R"({"product_name": "Yearly", "amount": 4})", 0, ProductHelper::getProductName(t, "Yearly")},
        {R"({})", 0, QString()},
    };
    for (const Case &c : cases) {
        const Json order = orderJson(c.order);
        EXPECT_EQ(orderAmount(order, plans), c.cents) << c.order;
        EXPECT_EQ(orderTitle(t, order, plans), c.title) << c.order;
    }
    // The table builds its expected title with this same call, so an empty name on both sides
    // would go unnoticed without this check.
    EXPECT_FALSE(ProductHelper::getProductName(t, "2 Year").isEmpty());
}

TEST(OrderDisplay, RelativeTimes)
{
    // A fixed "now" is passed in, which lets the cases sit exactly on the boundaries.
    const Instant now = Instant::parseIso8601("2024-06-15T12:00:00Z");
    struct Case {
        // 64 bits are needed once this becomes milliseconds: 400 days are 34,560,000,000 ms.
        std::int64_t secondsAgo;
        const char *text;
    };
    // Elapsed time decides, rounded down, not the calendar day: 3599 seconds are 59 minutes, and
    // one second short of 7 days is still "6 days ago". From 7 days on a day/month/year date
    // without leading zeros appears, so 15 June minus 7 days reads 8/6/2024.
    const Case cases[] = {
        {0, "Just now"},
        {59, "Just now"},
        {60, "1 min ago"},
        {59 * 60 + 59, "59 min ago"},
        {90 * 60, "1 hour ago"},
        {23 * 3600 + 3599, "23 hours ago"},
        {24 * 3600, "Yesterday"},
        {30 * 3600, "Yesterday"},
        {2 * 86400, "2 days ago"},
        {6 * 86400 + 86399, "6 days ago"},
        {7 * 86400, "8/6/2024"},
        {10 * 86400, "5/6/2024"},
        {400 * 86400, "12/5/2023"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(orderRelativeTime(now.addMillis(-c.secondsAgo * 1000), now), c.text) << c.secondsAgo;
    // An order without a creation time gets an empty text, not a placeholder.
    EXPECT_EQ(orderRelativeTime(std::nullopt, now), "");
    // The date is the UTC one, also for a local time just after midnight elsewhere.
    EXPECT_EQ(orderRelativeTime(Instant::parseIso8601("2024-06-01T23:30:00Z"), now), "1/6/2024");
}

} // namespace
} // namespace tv
