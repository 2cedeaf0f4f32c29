/*
 * Decodes the two sides of the referral programme with different strictness. Downline and Referral
 * fill in defaults for members such as the status, while ReferralCode insists on its whole set of
 * members and throws when one is missing. Downline nests Referral records in one list per level,
 * so a level's position in the outer list carries meaning.
 */
#include "backend/models/referral.h"

#include <array>

#include "backend/models/decoding.h"
#include "core/errors.h"

namespace tv {

Referral Referral::fromJson(const Json &json)
{
    requireObject(json, "Referral");
    Referral r;
    r.id = field::integer(json, "id");
    r.code = field::text(json, "code");
    r.userId = field::textForm(json, "user_id");
    r.referrerId = field::textFormOrNone(json, "referrer_id");
    r.count = field::integer(json, "count");
    r.commission = field::integer(json, "commission");
    r.status = field::text(json, "status", QStringLiteral("active"));
    r.createdAt = field::serverTime(json, "created_at");
    r.updatedAt = field::serverTime(json, "updated_at");
    return r;
}

Json Referral::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["code"] = textJson(code);
    j["user_id"] = textJson(userId);
    // Left out rather than written as null when there is no referrer.
    if (referrerId)
        j["referrer_id"] = textJson(*referrerId);
    j["count"] = count;
    j["commission"] = commission;
    j["status"] = textJson(status);
    j["created_at"] = timeJson(createdAt);
    j["updated_at"] = timeJson(updatedAt);
    return j;
}

Downline Downline::fromJson(const Json &json)
{
    requireObject(json, "Downline");
    Downline d;
    // Taken from the reply and not computed from the lists below, so it need not equal
    // downline.size().
    d.levels = field::integer(json, "levels");
    if (const Json *levels = field::arrayOrNone(json, "downline")) {
        for (const Json &level : *levels) {
            std::vector<Referral> members;
            // A null level still adds an empty list, which keeps the later levels at their
            // positions: a list, null and another list give three entries, the middle one empty.
            // Skipping it would move the third level to the second place.
            if (!level.is_null()) {
                // Any other kind of value fails the whole decoding instead of being passed over.
                if (!level.is_array())
                    throw TypeError("downline level must be a list");
                for (const Json &member : level)
                    members.push_back(Referral::fromJson(member));
            }
            d.downline.push_back(std::move(members));
        }
    }
    return d;
}

Json Downline::toJson() const
{
    Json levelsJson = Json::array();
    for (const auto &level : downline)
        levelsJson.push_back(jsonArrayOf(level));
    Json j = Json::object();
    j["levels"] = levels;
    j["downline"] = std::move(levelsJson);
    return j;
}

ReferralCode ReferralCode::fromJson(const Json &json)
{
    requireObject(json, "ReferralCode");
    // Presence first, in this order, so the message names the first missing member.
    static constexpr std::array<const char *, 7> required = {"id",     "code",      "tier", "total_count", "total_commission",
                                                             "status", "created_at"};
    // This runs before any conversion, so a missing member is reported ahead of a wrong type in an
    // earlier one. With "tier" and "status" both absent, the message names "tier".
    for (const char *key : required) {
        if (!field::member(json, key))
            throw Exception("API missing required field: " + std::string(key));
    }
    ReferralCode c;
    c.id = field::requiredInteger(json, "id");
    c.code = field::requiredText(json, "code");
    c.tier = field::requiredInteger(json, "tier");
    c.totalCount = field::requiredInteger(json, "total_count");
    c.totalCommission = field::requiredInteger(json, "total_commission");
    c.status = field::requiredText(json, "status");
    // Called for its check alone and its result is dropped; the next line reads the same member
    // again as a time. Keep it first, so that the check precedes the conversion.
    field::requiredText(json, "created_at");
    c.createdAt = field::serverTime(json, "created_at");
    return c;
}

Json ReferralCode::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["code"] = textJson(code);
    j["tier"] = tier;
    j["total_count"] = totalCount;
    j["total_commission"] = totalCommission;
    j["status"] = textJson(status);
    j["created_at"] = timeJson(createdAt);
    return j;
}

} // namespace tv
