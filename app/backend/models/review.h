#pragma once
// The user's rating of the app (GET and POST "/review").
#include <cstdint>
#include <optional>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Review {
    std::optional<std::int64_t> stars;
    std::optional<Instant> createdAt;
    std::optional<Instant> updatedAt;

    static Review fromJson(const Json &json);
    Json toJson() const;
};

} // namespace tv
