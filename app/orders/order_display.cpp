/*
 * Turns raw order maps into what the orders page shows: status label, colour and icon, amount in
 * cents, title and age. Members may be absent or of another type, so the two small readers,
 * orderNumber and orderFieldText, give a fallback for them. Amount and title both look for the
 * order's plan and use the order's own members when none matches.
 */
#include "orders/order_display.h"

#include "l10n/app_localizations.h"
#include "l10n/date_text.h"
#include "l10n/localization_scope.h"
#include "plans/plan_texts.h"
#include "shell/kit/icons.h"

namespace tv {
namespace {

// A number held as a string does not count: "price": "500" gives the fallback.
double orderNumber(const Json &map, const char *key, double fallback)
{
    if (!map.is_object())
        return fallback;
    const auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<double>() : fallback;
}

// The plan whose "id" is the order's "product_id"; nullptr when it has none or none matches.
const Json *planOfOrder(const Json &order, const Json &plans)
{
    if (!order.is_object() || !order.contains("product_id") || order["product_id"].is_null() || !plans.is_array())
        return nullptr;
    // Ids are compared as text, so a product_id of 3 matches a plan whose id is "3". The first
    // match wins, and the pointer returned points into plans, which has to outlive it.
    const QString productId = orderFieldText(order, "product_id");
    for (const Json &plan : plans)
        if (plan.is_object() && plan.contains("id") && orderFieldText(plan, "id") == productId)
            return &plan;
    return nullptr;
}

} // namespace

QString orderFieldText(const Json &map, const char *key)
{
    if (!map.is_object())
        return QString();
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return QString();
    return toQString(it->is_string() ? it->get<std::string>() : textForm(*it));
}

std::optional<Order> parseOrderOrNull(const Json &map)
{
    if (map.is_null() || (map.is_object() && map.empty()))
        return std::nullopt;
    // Whatever the parser throws means the map is not readable as an order; callers get none and
    // need no handler of their own.
    try {
        return Order::fromJson(map);
    } catch (...) {
        return std::nullopt;
    }
}

QString orderStatusLabel(const AppLocalizations *texts, const QString &status)
{
    // Pending is the label for each text that is mapped to neither completed nor refunded. The
    // English words serve when no texts are given.
    switch (orderStatusFromText(status)) {
    case OrderStatus::completed:
        return texts ? texts->completed() : QStringLiteral("Completed");
    case OrderStatus::refunded:
        return texts ? texts->refunded() : QStringLiteral("Refunded");
    case OrderStatus::pending:
        break;
    }
    return texts ? texts->pending() : QStringLiteral("Pending");
}

QColor orderStatusColor(const QString &status, const QColor &other)
{
    // The text is compared here, not the OrderStatus, so "refunded" gets the caller's colour. A
    // caller that passes an invalid QColor can tell from the result that no colour of its own
    // applies.
    const QString s = status.toLower();
    if (s == QLatin1String("completed"))
        return QColor::fromRgba(0xFF4CAF50);
    if (s == QLatin1String("pending"))
        return QColor::fromRgba(0xFFFF9800);
    return other;
}

int orderStatusIcon(const QString &status)
{
    const QString s = status.toLower();
    if (s == QLatin1String("completed"))
        return Icons::checkCircle;
    if (s == QLatin1String("pending"))
        return 0xe8b5; // schedule
    return Icons::infoCircle;
}

std::int64_t orderAmount(const Json &order, const Json &plans)
{
    // What a paid order was paid, once the server records it: a promo may have taken all of it.
    if (order.is_object())
        if (const auto paid = order.find("paid_amount"); paid != order.end() && paid->is_number())
            return static_cast<std::int64_t>(paid->get<double>());
    // Reached only without a numeric paid_amount; a recorded 0 has already been returned as 0. A
    // plan price of 1999 with an amount of 2 gives 3998 cents, and an order without an amount
    // counts as one. Fractions of a cent are cut off, not rounded.
    const double quantity = orderNumber(order, "amount", 1);
    if (const Json *plan = planOfOrder(order, plans))
        return static_cast<std::int64_t>(orderNumber(*plan, "price", 0) * quantity);
    return static_cast<std::int64_t>(orderNumber(order, "price", 0) * quantity);
}

QString orderTitle(const AppLocalizations *texts, const Json &order, const Json &plans)
{
    if (const Json *plan = planOfOrder(order, plans)) {
        if (plan->empty())
            return QString();
        const QString name = orderFieldText(*plan, "name");
        if (!name.isEmpty())
            return ProductHelper::getProductName(texts, name);
        // The period counts days, 730 being two years. A nameless plan of another period gives an
        // empty title, even if the order has a product_name, which is read only when no plan
        // matched.
        if (orderNumber(*plan, "period", 0) == 730)
            return ProductHelper::getProductName(texts, QStringLiteral("2 Year"));
        return QString();
    }
    if (order.is_object() && order.contains("product_name") && !order["product_name"].is_null())
        return ProductHelper::getProductName(texts, orderFieldText(order, "product_name"));
    return QString();
}

QString orderRelativeTime(const std::optional<Instant> &at, const Instant &now, const AppLocalizations *texts)
{
    if (!at)
        return QString();
    const AppLocalizations &t = texts ? *texts : *Localization::instance()->texts();
    // The age is passed in microseconds. Once recentAgeText has no wording for it, the date takes
    // its place.
    return recentAgeText(t, now.microsSinceEpoch() - at->microsSinceEpoch()).value_or(formatDayMonthYear(*at));
}

int countOrdersWithStatus(const std::vector<Order> &orders, const char *status)
{
    int count = 0;
    // Case matters here, unlike in the colour and the icon: "Completed" is not counted as
    // "completed". A missing status reads as null, which equals no text.
    for (const Order &order : orders)
        if (order.source.is_object() && order.source.value("status", Json()) == Json(status))
            ++count;
    return count;
}

} // namespace tv
