#pragma once
// Orders (GET/POST "/order", PUT "/confirm/order/<id>") and the status the orders screen shows.
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Order {
    QString id;
    QString productId;
    std::int64_t amount = 1; // quantity ordered
    QString status = QStringLiteral("pending");
    QStringList paymentMethods;
    std::optional<QString> pk; // the card processor's publishable key for this order
    std::optional<Instant> createdAt;
    std::optional<Instant> updatedAt;
    // The map as the backend sent it: the order list keeps it whole, with the members this model
    // does not read ("product_name", "price") and without filling in what the server left out.
    Json source = Json::object();

    static Order fromJson(const Json &json);
    Json toJson() const;
    QString toString() const;

    // Orders are the same order when their ids are.
    friend bool operator==(const Order &a, const Order &b) { return a.id == b.id; }
};

// The orders' maps as the backend sent them (each order's source).
Json ordersJson(const std::vector<Order> &orders);

enum class OrderStatus { pending, completed, refunded };

// "completed"/"complete" and "refunded" in any case; everything else is pending.
OrderStatus orderStatusFromText(const QString &status);
// "OrderStatus.pending" and so on.
QString orderStatusText(OrderStatus status);

} // namespace tv
