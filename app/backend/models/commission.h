#pragma once
// Commissions of the referral programme: the history (POST "/commission") and the statistics
// (GET "/commission").
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

struct Commission {
    std::int64_t id = 0;
    std::int64_t affId = 0;
    std::int64_t srcId = 0;
    std::int64_t amount = 0;
    std::int64_t distance = 0;
    Instant createdAt; // server time

    static Commission fromJson(const Json &json);
    Json toJson() const;
};

struct CommissionHistory {
    std::int64_t total = 0;
    std::vector<Commission> commissions;

    static CommissionHistory fromJson(const Json &json);
    Json toJson() const;
};

struct CommissionStats {
    std::int64_t totalEarned = 0;
    std::int64_t thisMonth = 0;
    std::int64_t totalCount = 0;
    std::int64_t totalCommission = 0;
    // Earnings per referral distance, in the order the server sent them.
    std::vector<std::pair<std::int64_t, std::int64_t>> byDistance;

    static CommissionStats fromJson(const Json &json);
    Json toJson() const;
    std::optional<std::int64_t> earnedAtDistance(std::int64_t distance) const;
};

} // namespace tv
