/*
 * Reads a membership and its nested usage map into one flat struct, and nests the usage members
 * again when writing. Dates stay as text in both directions and are parsed when expiry() is
 * called. The connection configuration is a separate reply with its own small reader.
 */
#include "backend/models/membership.h"

#include "backend/models/decoding.h"

namespace tv {

Membership Membership::fromJson(const Json &json)
{
    requireObject(json, "Membership");
    Membership m;
    m.id = field::textForm(json, "id");
    m.status = field::text(json, "status", QStringLiteral("inactive"));
    m.expiredAt = field::textForm(json, "expired_at");
    m.updatedAt = field::textForm(json, "updated_at");
    m.paid = field::boolean(json, "paid");
    // A usage member of another kind is ignored, not an error.
    const Json *usage = field::member(json, "usage");
    // Without a usage map the quota members keep their defaults: zero bytes, both flags false and
    // no countries.
    if (usage && usage->is_object()) {
        m.monthBytes = field::numberToInteger(*usage, "month_bytes");
        m.capBytes = field::numberToInteger(*usage, "cap_bytes");
        m.showWarning = field::boolean(*usage, "show_warning");
        m.overQuota = field::boolean(*usage, "over_quota");
        m.allowedCountries = field::textFormList(*usage, "allowed_countries");
        m.resetsAt = field::textForm(*usage, "resets_at");
    }
    return m;
}

// Builds the map from the typed members alone. The source member is not written here, so a caller
// that needs a stored copy whole must take it from source.
Json Membership::toJson() const
{
    // Written even when the reply had no usage map; the defaults then appear as plain values.
    Json usage = Json::object();
    usage["month_bytes"] = monthBytes;
    usage["cap_bytes"] = capBytes;
    usage["show_warning"] = showWarning;
    usage["over_quota"] = overQuota;
    Json countries = Json::array();
    for (const QString &country : allowedCountries)
        countries.push_back(textJson(country));
    usage["allowed_countries"] = std::move(countries);
    usage["resets_at"] = textJson(resetsAt);

    Json j = Json::object();
    j["id"] = textJson(id);
    j["status"] = textJson(status);
    j["expired_at"] = textJson(expiredAt);
    j["updated_at"] = textJson(updatedAt);
    j["paid"] = paid;
    j["usage"] = std::move(usage);
    return j;
}

std::optional<Instant> Membership::expiry() const { return parseServerTimeOrNull(expiredAt); }

QString parseConnectionConfig(const Json &data)
{
    requireObject(data, "connection configuration");
    return field::text(data, "config");
}

} // namespace tv
