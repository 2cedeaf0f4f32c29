#pragma once
// Membership plans (POST "/public/product").
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Product {
    QString id;
    QString name;
    std::int64_t price = 0;
    std::optional<std::int64_t> originalPrice;
    std::optional<QString> appleSku;
    double period = 0.0; // length in days
    QString status = QStringLiteral("active");
    Instant createdAt; // server time
    Instant updatedAt; // server time

    static Product fromJson(const Json &json);
    Json toJson() const;
};

struct ProductList {
    std::vector<Product> products;

    // The data of the reply: a bare list, or a map with "products" (else "data").
    static ProductList fromJson(const Json &data);
};

} // namespace tv
