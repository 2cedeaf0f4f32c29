/*
 * Converts commissions, their history and their statistics between JSON and structs. Each reader
 * checks that it was given an object, then takes members through the shared field rules, so a
 * missing number becomes 0 and a wrong kind fails the reply. The per-distance earnings are a JSON
 * map with text keys on the wire but a list of integer pairs in memory, which keeps their order
 * and lets lookups compare numbers.
 */
#include "backend/models/commission.h"

#include <charconv>

#include "backend/models/decoding.h"
#include "core/errors.h"

namespace tv {

namespace {

// A map key as a decimal integer with an optional sign; anything else is malformed data.
std::int64_t parseDistanceKey(const std::string &key)
{
    // "+5" is read as "5", while "+-5" keeps its plus sign and so fails in from_chars, as does a
    // lone "+".
    std::string_view digits = key;
    // from_chars takes "-" but not "+"; a sign may appear once.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const char *end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // The error code catches keys with no digits or too large for int64; the end check catches
    // leftovers, as in "12x", where parsing stops at the x.
    if (ec != std::errc() || ptr != end)
        throw FormatException("by_distance key is not an integer: " + key);
    return value;
}

} // namespace

Commission Commission::fromJson(const Json &json)
{
    requireObject(json, "Commission");
    Commission c;
    c.id = field::integer(json, "id");
    c.affId = field::integer(json, "aff_id");
    c.srcId = field::integer(json, "src_id");
    c.amount = field::integer(json, "amount");
    c.distance = field::integer(json, "distance");
    // A missing date becomes the current UTC time, so two reads of the same JSON can differ here.
    c.createdAt = field::serverTime(json, "created_at");
    return c;
}

Json Commission::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["aff_id"] = affId;
    j["src_id"] = srcId;
    j["amount"] = amount;
    j["distance"] = distance;
    j["created_at"] = timeJson(createdAt);
    return j;
}

CommissionHistory CommissionHistory::fromJson(const Json &json)
{
    requireObject(json, "CommissionHistory");
    CommissionHistory h;
    h.total = field::integer(json, "total");
    // An absent or null list leaves the history empty; one malformed element fails the whole
    // history.
    if (const Json *commissions = field::arrayOrNone(json, "commissions")) {
        for (const Json &element : *commissions)
            h.commissions.push_back(Commission::fromJson(element));
    }
    return h;
}

Json CommissionHistory::toJson() const
{
    Json j = Json::object();
    j["total"] = total;
    j["commissions"] = jsonArrayOf(commissions);
    return j;
}

CommissionStats CommissionStats::fromJson(const Json &json)
{
    requireObject(json, "CommissionStats");
    CommissionStats s;
    s.totalEarned = field::integer(json, "total_earned");
    s.thisMonth = field::integer(json, "this_month");
    s.totalCount = field::integer(json, "total_count");
    s.totalCommission = field::integer(json, "total_commission");
    if (const Json *byDistance = field::objectOrNone(json, "by_distance")) {
        for (const auto &[key, value] : byDistance->items()) {
            const std::int64_t distance = parseDistanceKey(key);
            // Read by the original key text, not the parsed number, so "01" finds its own member;
            // a null value counts as 0.
            const std::int64_t earned = field::integer(*byDistance, key);
            // Entries arriving as "1": 5, "2": 7, "01": 9 end up as (1, 9), (2, 7).
            bool merged = false;
            // "1" and "01" are the same distance: the later value wins, the first place stays.
            for (auto &entry : s.byDistance) {
                if (entry.first == distance) {
                    entry.second = earned;
                    merged = true;
                }
            }
            if (!merged)
                s.byDistance.emplace_back(distance, earned);
        }
    }
    return s;
}

Json CommissionStats::toJson() const
{
    Json map = Json::object();
    // Keys are written in plain decimal form, so a distance read from "+1" or "01" goes out as
    // "1".
    for (const auto &[distance, earned] : byDistance)
        map[std::to_string(distance)] = earned;
    Json j = Json::object();
    j["total_earned"] = totalEarned;
    j["this_month"] = thisMonth;
    j["total_count"] = totalCount;
    j["total_commission"] = totalCommission;
    j["by_distance"] = std::move(map);
    return j;
}

// No value means the distance was not listed, which differs from a listed distance that earned 0.
std::optional<std::int64_t> CommissionStats::earnedAtDistance(std::int64_t distance) const
{
    for (const auto &[d, earned] : byDistance) {
        if (d == distance)
            return earned;
    }
    return std::nullopt;
}

} // namespace tv
