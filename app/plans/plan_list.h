#pragma once
// Plans as every purchase screen sees them: the plan list built from the backend's products,
// the shop's copy of a plan, App Store identifiers, display prices and the price texts.
// Pure functions over JSON maps.
#include <array>
#include <cstdint>
#include <optional>

#include <QString>

#include "core/json.h"

namespace tv {

// Distribution: the store packaging unless the host said "direct".
bool isAppStoreDistribution();
// The platform word of the display-price keys: "windows" (direct) or "ios" (store).
QString storePlatformName();

inline constexpr std::array<std::uint32_t, 4> planColorPalette{0xFF2196F3, 0xFF66BB6A, 0xFFFFB74D, 0xFFF44336};
const std::array<const char *, 6> &planFeatureSentences();

struct PlanSku {
    const char *name;
    const char *identifier;
};
// Plan name → App Store product identifier, in lookup order.
const std::array<PlanSku, 6> &planSkuTable();

// Sorted by price, then period; cheapest, dearest, reference price, badge and colour per plan.
// The input is never changed.
Json buildPlanList(const Json &products);
// The shop's copy of one plan: store identifier, billing, display prices and the shop badge.
Json buildShopCardPlan(const Json &plan);

// Each channel of a and b: a + (b - a) * t, rounded half away from zero; alpha 0xFF.
std::uint32_t blendColors(std::uint32_t a, std::uint32_t b, double t);

std::optional<QString> appleSkuForPlanName(const std::optional<QString> &name);
std::optional<std::int64_t> displayPriceFor(const QString &name);
std::optional<std::int64_t> displayPriceUsdFor(const QString &name);

bool planHasDiscount(const Json &plan);
// Whole percent saved against the reference price, from "price" and "originalPrice".
std::int64_t planDiscountPercent(const Json &plan);
QString planOriginalPriceText(const Json &plan);
// What the user pays per unit: "display_price", else "price", else 0 (cents).
double planUnitPrice(const Json &plan);
QString planPriceText(const Json &plan);
std::optional<std::int64_t> planUsdStrikePrice(const Json &plan);
std::optional<QString> planUsdStrikePriceText(const Json &plan);

// The US-dollar prefix of the current language (usdPrefix), then cents / 100 with two decimals.
QString formatUsdCents(double cents);

// Lower case without blanks, "-" and "_".
QString normalisePlanName(const QString &name);
bool containsTwoYearPlan(const Json &list);
bool membershipRefreshDue(const QString &key, bool force, bool signedIn, const std::optional<QString> &lastKey);

} // namespace tv
