/*
 * Converts a rating to and from JSON, with none standing for whatever is not there.
 */
#include "backend/models/review.h"

#include "backend/models/decoding.h"

namespace tv {

Review Review::fromJson(const Json &json)
{
    requireObject(json, "Review");
    Review r;
    r.stars = field::numberToIntegerOrNone(json, "stars");
    r.createdAt = field::timeOrNone(json, "created_at");
    r.updatedAt = field::timeOrNone(json, "updated_at");
    return r;
}

Json Review::toJson() const
{
    Json j = Json::object();
    // Tests presence and not the value, so 0 stars is written. A rating with nothing set gives an
    // empty map.
    if (stars)
        j["stars"] = *stars;
    if (createdAt)
        j["created_at"] = timeJson(*createdAt);
    if (updatedAt)
        j["updated_at"] = timeJson(*updatedAt);
    return j;
}

} // namespace tv
