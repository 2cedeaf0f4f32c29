/*
 * Decodes membership plans and writes them back as JSON. ProductList::fromJson first finds which
 * part of the reply holds the elements, then decodes them in a single loop whatever the shape was.
 */
#include "backend/models/product.h"

#include "backend/models/decoding.h"

namespace tv {

Product Product::fromJson(const Json &json)
{
    requireObject(json, "Product");
    Product p;
    p.id = field::textForm(json, "id");
    p.name = field::text(json, "name");
    p.price = field::integer(json, "price");
    p.originalPrice = field::numberToIntegerOrNone(json, "original_price");
    p.appleSku = field::textFormOrNone(json, "apple_sku");
    p.period = field::numberToReal(json, "period");
    p.status = field::text(json, "status", QStringLiteral("active"));
    p.createdAt = field::serverTime(json, "created_at");
    p.updatedAt = field::serverTime(json, "updated_at");
    return p;
}

Json Product::toJson() const
{
    Json j = Json::object();
    j["id"] = textJson(id);
    j["name"] = textJson(name);
    j["price"] = price;
    // An absent original price is written as null, whereas an absent SKU below is left out. Both
    // branches are wrapped in Json because the conditional operator needs a common type.
    j["original_price"] = originalPrice ? Json(*originalPrice) : Json(nullptr);
    // An empty SKU is treated like none, so it does not survive writing and reading back.
    if (appleSku && !appleSku->isEmpty())
        j["apple_sku"] = textJson(*appleSku);
    j["period"] = period; // always a real, also for whole days
    j["status"] = textJson(status);
    j["created_at"] = timeJson(createdAt);
    j["updated_at"] = timeJson(updatedAt);
    return j;
}

ProductList ProductList::fromJson(const Json &data)
{
    ProductList list;
    // Points into data rather than copying the list. It stays null when neither shape matches, and
    // the result is then an empty list.
    const Json *elements = nullptr;
    if (data.is_array()) {
        elements = &data;
    } else if (data.is_object()) {
        elements = field::arrayOrNone(data, "products");
        if (!elements)
            elements = field::arrayOrNone(data, "data");
    }
    if (elements) {
        for (const Json &element : *elements)
            list.products.push_back(Product::fromJson(element));
    }
    return list;
}

} // namespace tv
