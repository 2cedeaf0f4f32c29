/*
 * Turns the backend's product JSON into display-ready plans, then works out price, discount and
 * strike-price texts from them. Data flows one way: buildPlanList sorts the products and fills in
 * a reference price, buildShopCardPlan copies one such plan and adds store identifier and display
 * prices, and the price functions read those members back. Prices are in cents. The US-dollar
 * strike price needs a map that already carries "displayPriceUsd", which the shop copy gets only
 * when the display-price table has one.
 */
#include "plans/plan_list.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

#include "backend/models/rule.h"
#include "core/distribution.h"
#include "l10n/region/currency_labels.h"
#include "l10n/region/money_format.h"

namespace tv {
namespace {

// A missing member and one of another type both give the fallback, so a malformed product sorts as
// price 0 instead of failing the whole list.
double numberOr(const Json &map, const char *key, double fallback)
{
    const Json *v = jsonMember(map, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

// Null becomes the empty text, so callers pass null for a missing member and test isEmpty().
QString textOf(const Json &value)
{
    if (value.is_null())
        return QString();
    return toQString(textForm(value));
}

std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// The name is looked up exactly as given, without normalisePlanName, so a spelling that finds a
// store identifier may still find no price. The key is built like "ios_onetime" or
// "ios_onetime_usd".
std::optional<std::int64_t> tablePrice(const QString &name, bool usd)
{
    const Json &table = displayPrices();
    const auto entry = table.find(fromQString(name));
    if (entry == table.end() || !entry->is_object())
        return std::nullopt;
    std::string key = fromQString(storePlatformName()) + "_onetime";
    if (usd)
        key += "_usd";
    const auto price = entry->find(key);
    if (price == entry->end())
        return std::nullopt;
    if (price->is_number_integer())
        return price->get<std::int64_t>();
    // A fractional price is cut, not rounded: 1999.9 gives 1999.
    if (price->is_number())
        return static_cast<std::int64_t>(std::trunc(price->get<double>()));
    return std::nullopt;
}

} // namespace

bool isAppStoreDistribution() { return !isDirectDistribution(); }

QString storePlatformName() { return isDirectDistribution() ? QStringLiteral("windows") : QStringLiteral("ios"); }

const std::array<const char *, 6> &planFeatureSentences()
{
    static const std::array<const char *, 6> sentences{
        "Access to Tarnvale connection profiles",   "Automatic server-region selection",
        "Connection status and latency visibility", "Multiple-device management",
        "Membership, bonus, and order history",     "Priority customer support"};
    return sentences;
}

const std::array<PlanSku, 6> &planSkuTable()
{
    static const std::array<PlanSku, 6> table{{
        {"Daily", "VORMELINDQUATHESPORALIXDAY"},
        {"Monthly", "VORMELINDQUATHESPORALIXMON"},
        {"Quarterly", "VORMELINDQUATHESPORALIXQUA"},
        {"Semi-Annual", "VORMELINDQUATHESPORALIXSEM"},
        {"Annual", "VORMELINDQUATHESPORALIXYEA"},
        {"Two-Year", "VORMELINDQUATHESPORALIXTWY"},
    }};
    return table;
}

std::uint32_t blendColors(std::uint32_t a, std::uint32_t b, double t)
{
    // Each channel is clamped to 0..255 so that a t outside 0..1 cannot spill into the
    // neighbouring channel. From 0x21 (33) to 0x66 (102) at t = 0.5 gives 67.5, so 68.
    const auto channel = [&](int shift) {
        const double ca = (a >> shift) & 0xFF;
        const double cb = (b >> shift) & 0xFF;
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(roundHalfAway(ca + (cb - ca) * t), 0, 255));
    };
    return 0xFF000000u | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

Json buildPlanList(const Json &products)
{
    std::vector<Json> sorted;
    if (products.is_array())
        for (const Json &p : products)
            if (p.is_object())
                sorted.push_back(p);
    // Stable, so products equal in price and period keep the backend's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json &a, const Json &b) {
        const double pa = numberOr(a, "price", 0), pb = numberOr(b, "price", 0);
        if (pa != pb)
            return pa < pb;
        return numberOr(a, "period", 0) < numberOr(b, "period", 0);
    });
    Json plans = Json::array();
    if (sorted.empty())
        return plans;

    std::size_t cheapest = 0, dearest = 0;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double price = numberOr(sorted[i], "price", 0);
        if (price < numberOr(sorted[cheapest], "price", 0) && price > 0)
            cheapest = i;
        // Strictly greater, so the first of several equally dear plans wins: 500, 900, 900 gives
        // index 1.
        if (price > numberOr(sorted[dearest], "price", 0))
            dearest = i;
    }

    const std::size_t n = sorted.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Json &p = sorted[i];
        const double period = numberOr(p, "period", 0);
        const double price = numberOr(p, "price", 0);
        // The period counts days; 365 / 30 rounds to 12 months, and 7 / 30 rounds to 0 and is
        // raised to 1.
        const std::int64_t months = std::clamp<std::int64_t>(roundHalfAway(period / 30.0), 1, 1000);
        const double given = numberOr(p, "original_price", 0);
        // Without a given reference price, 1000 cents a month stand in, so 365 days give 12000.
        // Either way the value is above zero, which the division below relies on.
        const double original = given > 0 ? given : 1000.0 * double(months);
        // A price of 9000 against 12000 saves 25 percent, which earns "Great Deal" below unless
        // the plan is the dearest.
        const std::int64_t discount = original > price ? roundHalfAway((original - price) / original * 100.0) : 0;

        Json badge = nullptr;
        if (i == dearest)
            badge = "Most Popular";
        else if (discount >= 30)
            badge = "Best Value";
        else if (discount >= 20)
            badge = "Great Deal";

        std::uint32_t color;
        if (i == cheapest)
            color = planColorPalette[0];
        else if (i == dearest)
            color = planColorPalette[3];
        else {
            // Spreads the plans over the four palette colours: with n = 6, index 1 lands at 0.6, a
            // blend of the first two. A single plan is the cheapest and never gets here, so n - 1
            // is not zero.
            const double x = double(i) / double(n - 1) * 3.0;
            const auto lo = std::clamp<std::size_t>(std::size_t(std::floor(x)), 0, 3);
            const auto hi = std::clamp<std::size_t>(std::size_t(std::ceil(x)), 0, 3);
            color = lo == hi ? planColorPalette[lo] : blendColors(planColorPalette[lo], planColorPalette[hi], x - std::floor(x));
        }

        Json plan = Json::object();
        plan["id"] = p.contains("id") ? p["id"] : Json(nullptr);
        plan["name"] = fromQString(textOf(p.value("name", Json(nullptr))));
        const QString sku = textOf(p.value("apple_sku", Json(nullptr)));
        // Left out rather than stored empty, so the member's presence means there is an
        // identifier.
        if (!sku.isEmpty())
            plan["apple_sku"] = fromQString(sku);
        plan["period"] = p.contains("period") && p["period"].is_number() ? p["period"] : Json(0);
        plan["price"] = p.contains("price") && p["price"].is_number() ? p["price"] : Json(0);
        plan["originalPrice"] = original;
        plan["badge"] = badge;
        plan["color"] = color;
        Json features = Json::array();
        for (const char *s : planFeatureSentences())
            features.push_back(s);
        plan["features"] = features;
        for (const char *key : {"limit", "count", "purchase_count"})
            plan[key] = p.contains(key) ? p[key] : Json(nullptr);
        plans.push_back(std::move(plan));
    }
    return plans;
}

Json buildShopCardPlan(const Json &plan)
{
    Json card = plan;
    const QString name = textOf(plan.value("name", Json(nullptr)));
    // The table's identifier replaces the one the backend gave; with no match, the backend's stays
    // in the copy.
    if (const auto sku = appleSkuForPlanName(plan.contains("name") ? std::optional<QString>(name) : std::nullopt))
        card["apple_sku"] = fromQString(*sku);
    card["billing"] = "onetime";
    if (const auto price = displayPriceFor(name))
        card["display_price"] = *price;
    else if (const Json *p = jsonMember(plan, "price"); p && p->is_number())
        card["display_price"] = static_cast<std::int64_t>(std::trunc(p->get<double>()));
    else
        card["display_price"] = 0;
    // No fallback here, unlike "display_price": without a table price the member is not set, and
    // planUsdStrikePrice then gives none for a plan that had none before.
    if (const auto usd = displayPriceUsdFor(name))
        card["displayPriceUsd"] = *usd;
    // Overwrites the badge buildPlanList chose, even with null.
    card["badge"] = name == QLatin1String("Annual") ? Json("MOST_POPULAR") : Json(nullptr);
    return card;
}

std::optional<QString> appleSkuForPlanName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    for (const PlanSku &row : planSkuTable())
        if (*name == QLatin1String(row.name))
            return QString::fromLatin1(row.identifier);
    // Second pass for looser spellings: "semi annual" and "Semi-Annual" both become "semiannual".
    const QString wanted = normalisePlanName(*name);
    for (const PlanSku &row : planSkuTable())
        if (normalisePlanName(QString::fromLatin1(row.name)) == wanted)
            return QString::fromLatin1(row.identifier);
    return std::nullopt;
}

std::optional<std::int64_t> displayPriceFor(const QString &name) { return tablePrice(name, false); }

std::optional<std::int64_t> displayPriceUsdFor(const QString &name) { return tablePrice(name, true); }

bool planHasDiscount(const Json &plan)
{
    const double price = numberOr(plan, "price", 0);
    // Without "originalPrice" the price is compared with itself, so there is no discount.
    return price < numberOr(plan, "originalPrice", price);
}

std::int64_t planDiscountPercent(const Json &plan)
{
    const double price = numberOr(plan, "price", 0);
    const double original = numberOr(plan, "originalPrice", price);
    if (price < original && original > 0)
        return roundHalfAway((original - price) / original * 100.0);
    return 0;
}

QString planOriginalPriceText(const Json &plan)
{
    return formatAudCents(numberOr(plan, "originalPrice", numberOr(plan, "price", 0)));
}

double planUnitPrice(const Json &plan) { return numberOr(plan, "display_price", numberOr(plan, "price", 0)); }

QString planPriceText(const Json &plan) { return formatAudCents(planUnitPrice(plan)); }

std::optional<std::int64_t> planUsdStrikePrice(const Json &plan)
{
    if (!planHasDiscount(plan))
        return std::nullopt;
    const Json *usd = jsonMember(plan, "displayPriceUsd");
    if (!usd || !usd->is_number())
        return std::nullopt;
    const auto u = static_cast<std::int64_t>(std::trunc(usd->get<double>()));
    const double price = numberOr(plan, "price", 0);
    // A dollar price cut to 0 counts as none, and a zero price would divide by zero below.
    if (u <= 0 || price <= 0)
        return std::nullopt;
    const double original = numberOr(plan, "originalPrice", price);
    // Scales the dollar price by the same ratio, rounds up to a whole dollar and takes off a cent:
    // 999 * 12000 / 9000 = 1332, up to 1400, giving 1399.
    const auto f = static_cast<std::int64_t>(std::ceil(double(u) * original / price / 100.0)) * 100;
    // The original is above the price here, so the maximum matters only if floating-point rounding
    // swallows a tiny difference.
    return std::max(u, f - 1);
}

std::optional<QString> planUsdStrikePriceText(const Json &plan)
{
    const auto cents = planUsdStrikePrice(plan);
    if (!cents)
        return std::nullopt;
    return formatUsdCents(double(*cents));
}

QString formatUsdCents(double cents) { return usdPrefix() + QString::number(cents / 100.0, 'f', 2); }

QString normalisePlanName(const QString &name)
{
    static const QRegularExpression separators(QStringLiteral("[\\s\\-_]+"));
    return name.toLower().remove(separators);
}

bool containsTwoYearPlan(const Json &list)
{
    if (!list.is_array())
        return false;
    // Only a period of exactly 730 days counts; entries that are not objects are passed over.
    return std::any_of(list.begin(), list.end(), [](const Json &entry) {
        const Json *period = entry.is_object() ? jsonMember(entry, "period") : nullptr;
        return period && period->is_number() && period->get<double>() == 730.0;
    });
}

bool membershipRefreshDue(const QString &key, bool force, bool signedIn, const std::optional<QString> &lastKey)
{
    // Signed out wins even over force. Otherwise a refresh is due when forced, when no key was
    // recorded, or when the key changed.
    if (!signedIn)
        return false;
    if (force)
        return true;
    return !lastKey || *lastKey != key;
}

} // namespace tv
