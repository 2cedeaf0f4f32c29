#pragma once
// How an order map (one entry of the account's order list) is shown: whether it is readable at
// all, its status label, colour and icon, its amount, its title and the age of its creation.
#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "backend/models/order.h"
#include "core/instant.h"
#include "core/json.h"

namespace tv {

class AppLocalizations;

// A member as text (numbers in their text form); empty when absent or null.
QString orderFieldText(const Json &map, const char *key);

// None for an empty map or one that does not read as an order.
std::optional<Order> parseOrderOrNull(const Json &map);

// The label of a status text or a filter key other than "all", after mapping it to OrderStatus.
QString orderStatusLabel(const AppLocalizations *texts, const QString &status);
// By the lower-cased status text: green for "completed", orange for "pending", else `other`.
QColor orderStatusColor(const QString &status, const QColor &other);
// A code point of the icon font: check circle, clock or information circle.
int orderStatusIcon(const QString &status);

// Cents: what the order was paid ("paid_amount") when the server records it; else the matching
// plan's price (else the map's "price", else 0) times the quantity.
std::int64_t orderAmount(const Json &order, const Json &plans);
// The matching plan's localized name ("2 Year" for a nameless two-year plan), else the map's
// "product_name" through the same naming, else empty.
QString orderTitle(const AppLocalizations *texts, const Json &order, const Json &plans);
// Fixed English: "Just now", "<m> min ago", "1 hour ago" / "<h> hours ago", "Yesterday", "<d> days ago", then
// the UTC date "d/m/yyyy". Empty for none.
QString orderRelativeTime(const std::optional<Instant> &at, const Instant &now, const AppLocalizations *texts = nullptr);

// How many orders have exactly this status text.
int countOrdersWithStatus(const std::vector<Order> &orders, const char *status);

} // namespace tv
