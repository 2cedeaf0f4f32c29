/*
 * Reads a bonus from JSON and writes it back, keeping members that were not sent apart from false
 * or empty ones.
 */
#include "backend/models/bonus.h"

#include "backend/models/decoding.h"

namespace tv {

Bonus Bonus::fromJson(const Json &json)
{
    requireObject(json, "Bonus");
    Bonus b;
    b.name = field::text(json, "name");
    b.days = field::numberToReal(json, "days");
    b.available = field::booleanOrNone(json, "available");
    b.claimed = field::booleanOrNone(json, "claimed");
    b.reason = field::textOrNone(json, "reason");
    return b;
}

Json Bonus::toJson() const
{
    Json j = Json::object();
    j["name"] = textJson(name);
    j["days"] = days;
    // Optional members are left out rather than written as null, so an absent "available" stays
    // absent after a round trip.
    if (available)
        j["available"] = *available;
    if (claimed)
        j["claimed"] = *claimed;
    if (reason)
        j["reason"] = textJson(*reason);
    return j;
}

} // namespace tv
