#pragma once
// The referral programme: the downline (POST "/affiliate") and the referral code (GET "/affiliate").
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace tv {

// One member of the downline.
struct Referral {
    std::int64_t id = 0;
    QString code;
    QString userId;
    std::optional<QString> referrerId;
    std::int64_t count = 0;
    std::int64_t commission = 0;
    QString status = QStringLiteral("active");
    Instant createdAt; // server time
    Instant updatedAt; // server time

    static Referral fromJson(const Json &json);
    Json toJson() const;
};

struct Downline {
    std::int64_t levels = 0;
    std::vector<std::vector<Referral>> downline; // one list per level

    static Downline fromJson(const Json &json);
    Json toJson() const;
};

struct ReferralCode {
    std::int64_t id = 0;
    QString code;
    std::int64_t tier = 0;
    std::int64_t totalCount = 0;
    std::int64_t totalCommission = 0;
    QString status;
    Instant createdAt; // server time

    // Every member is required; a missing one fails with "API missing required field: <name>".
    static ReferralCode fromJson(const Json &json);
    Json toJson() const;
};

} // namespace tv
