/*
 * Decodes orders, writes them out and maps their status texts to the enum shown on screen. An
 * order carries both typed members and the map it was read from, and the two writers differ:
 * Order::toJson builds a map from the typed members, while ordersJson returns the source maps.
 */
#include "backend/models/order.h"

#include "backend/models/decoding.h"

namespace tv {

Order Order::fromJson(const Json &json)
{
    requireObject(json, "Order");
    Order o;
    o.id = field::textForm(json, "id");
    o.productId = field::textForm(json, "product_id");
    o.amount = field::integer(json, "amount", 1);
    o.status = field::textForm(json, "status", QStringLiteral("pending"));
    o.paymentMethods = field::textFormList(json, "payment_methods");
    o.pk = field::textFormOrNone(json, "pk");
    o.createdAt = field::serverTimeOrNone(json, "created_at");
    o.updatedAt = field::serverTimeOrNone(json, "updated_at");
    // A full copy taken at decoding time. Changing a typed member later does not change it, so
    // ordersJson would still give the old value.
    o.source = json;
    return o;
}

Json Order::toJson() const
{
    Json j = Json::object();
    j["id"] = textJson(id);
    j["product_id"] = textJson(productId);
    j["amount"] = amount;
    j["status"] = textJson(status);
    Json methods = Json::array();
    for (const QString &method : paymentMethods)
        methods.push_back(textJson(method));
    j["payment_methods"] = std::move(methods);
    if (pk)
        j["pk"] = textJson(*pk);
    if (createdAt)
        j["created_at"] = timeJson(*createdAt);
    if (updatedAt)
        j["updated_at"] = timeJson(*updatedAt);
    return j;
}

QString Order::toString() const
{
    // The multi-argument form of arg fills the places in one pass, so an id that itself contains
    // "%2" is not substituted again.
    return QStringLiteral("Order(id: %1, productId: %2, amount: %3, status: %4)")
        .arg(id, productId, QString::number(amount), status);
}

Json ordersJson(const std::vector<Order> &orders)
{
    Json list = Json::array();
    // An order built by hand, without fromJson, adds an empty map unless its source was set.
    for (const Order &order : orders)
        list.push_back(order.source);
    return list;
}

OrderStatus orderStatusFromText(const QString &status)
{
    const QString s = status.toLower();
    if (s == QLatin1String("completed") || s == QLatin1String("complete"))
        return OrderStatus::completed;
    if (s == QLatin1String("refunded"))
        return OrderStatus::refunded;
    // Unknown and empty texts end here too: "cancelled" gives pending.
    return OrderStatus::pending;
}

QString orderStatusText(OrderStatus status)
{
    switch (status) {
    case OrderStatus::completed:
        return QStringLiteral("OrderStatus.completed");
    case OrderStatus::refunded:
        return QStringLiteral("OrderStatus.refunded");
    // Shares the return after the switch, which also covers a value outside the enum.
    case OrderStatus::pending:
        break;
    }
    return QStringLiteral("OrderStatus.pending");
}

} // namespace tv
