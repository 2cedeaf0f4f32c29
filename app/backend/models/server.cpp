/*
 * Converts a region node between its JSON map and a Server, using the same nine keys in both
 * directions. A key added to only one of the two methods would be lost on a round trip.
 */
#include "backend/models/server.h"

#include "backend/models/decoding.h"

namespace tv {

Server Server::fromJson(const Json &json)
{
    // Runs before any member is looked up, so the reads below can count on a map.
    requireObject(json, "Server");
    Server s;
    s.id = field::integer(json, "id");
    s.zone = field::text(json, "zone");
    s.addr = field::text(json, "addr");
    s.city = field::text(json, "city");
    s.country = field::text(json, "country");
    // "active" is repeated here because the fallback goes through the reader; the member's own
    // initializer is overwritten by this assignment.
    s.status = field::text(json, "status", QStringLiteral("active"));
    s.premium = field::boolean(json, "premium");
    s.createdAt = field::serverTime(json, "created_at");
    s.updatedAt = field::serverTime(json, "updated_at");
    return s;
}

Json Server::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["zone"] = textJson(zone);
    j["addr"] = textJson(addr);
    j["city"] = textJson(city);
    j["country"] = textJson(country);
    j["status"] = textJson(status);
    j["premium"] = premium;
    j["created_at"] = timeJson(createdAt);
    j["updated_at"] = timeJson(updatedAt);
    return j;
}

} // namespace tv
