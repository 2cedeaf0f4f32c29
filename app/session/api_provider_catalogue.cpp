// The account holder's catalogue: products and bonuses, region nodes and the zone choice, and
// the service's rule document.
#include "session/api_provider.h"

#include <cmath>

#include "backend/api_result.h"
#include "backend/models/rule.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_provider_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/local_store.h"

namespace tv {

using namespace provider_support;

// --- products and bonuses ---

QCoro::Task<void> ApiProvider::runProductsHalf()
{
    // The object can be destroyed while the fetch is suspended. This guard lives in the
    // coroutine's frame, so it can still be tested before any member is touched.
    QPointer<ApiProvider> self(this);
    try {
        auto fetch = ApiServiceCalls::fetchProducts(m_service);
        const Json reply = co_await fetch;
        if (!self)
            co_return;
        if (codeOf(reply) != 0) {
            // A refusal only marks the load as failed; the products already shown stay.
            m_catalogueLoadFailed = true;
            co_return;
        }
        const Json *data = dataOf(reply);
        // An accepted reply without data empties the list, whereas runBonusHalf counts the same
        // case as a failure.
        m_products = data ? mapsOf(*data) : Json::array();
        // An empty list is not saved, so the stored copy that loadShopData falls back on is not
        // replaced by nothing.
        if (m_store && !m_products.empty())
            m_store->saveProducts(m_products);
        notify(Catalogue);
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error loading products: ") + QString::fromUtf8(e.what()));
        if (self)
            m_catalogueLoadFailed = true;
    }
}

QCoro::Task<void> ApiProvider::runBonusHalf()
{
    QPointer<ApiProvider> self(this);
    try {
        auto fetch = ApiServiceCalls::fetchBonuses(m_service);
        const Json reply = co_await fetch;
        if (!self)
            co_return;
        // The data test also guards the dereference below. On failure the bonuses shown stay,
        // unlike in loadBonuses, which empties them.
        if (codeOf(reply) != 0 || !dataOf(reply)) {
            m_catalogueLoadFailed = true;
            co_return;
        }
        m_bonuses = mapsOf(*dataOf(reply));
        if (m_store && !m_bonuses.empty())
            m_store->saveBonuses(m_bonuses);
        notify(Catalogue);
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error loading bonuses: ") + QString::fromUtf8(e.what()));
        if (self)
            m_catalogueLoadFailed = true;
    }
}

QCoro::Task<void> ApiProvider::runProductsLoad()
{
    QPointer<ApiProvider> self(this);
    // Taken before the first fetch starts, so that a change of account during either one shows up
    // in isCurrent() at the end.
    const AccountScope scope = m_service.scope();
    // Reset before the halves are made: a QCoro task runs as soon as it is called, and a half may
    // set the flag before the next line is reached.
    m_catalogueLoadFailed = false;
    std::vector<QCoro::Task<void>> halves;
    halves.push_back(runProductsHalf());
    halves.push_back(runBonusHalf());
    // The halves run side by side, and each catches its own standard exceptions, so a failed
    // product fetch does not cost the bonuses.
    auto both = all(std::move(halves));
    co_await both;
    // After a sign-in or sign-out the halves' replies were dropped: the next account loads its own.
    if (self && scope.isCurrent()) {
        m_productsLoadedAt = Clock::instance().now();
        // The monotonic time is the one loadProducts measures the reuse period with; a change of
        // the device's clock cannot stretch or shorten it.
        m_productsLoadedMono = Clock::instance().monotonic();
    }
}

QCoro::Task<void> ApiProvider::loadProducts(bool force)
{
    QPointer<ApiProvider> self(this);
    // A caller that meets a running load waits for it. Without `force` that load is enough; with
    // `force` a new one follows, since the running one may have begun before the change the caller
    // wants to see.
    if (m_productsLoad.isRunning()) {
        auto running = m_productsLoad.run([self] { return QCoro::Task<void>(); });
        co_await running;
        if (!self || !force)
            co_return;
    }
    // An unset time means no load has completed for this check, so the fetch goes ahead. The
    // comparison is strict: with a reuse period of 60 s, a call after 59 s returns at once and one
    // after 60 s loads.
    if (!force && m_productsLoadedMono
        && Clock::instance().monotonic() - *m_productsLoadedMono < std::chrono::nanoseconds(m_timings.productsReuse))
        co_return;
    auto load = m_productsLoad.run([self]() -> QCoro::Task<void> { return productsLoadOf(self); });
    co_await load;
}

// Takes the guard by value, so it is copied into the coroutine's frame. A coroutine lambda would
// read its captures from the closure, which may be gone after the first suspension.
QCoro::Task<void> ApiProvider::productsLoadOf(QPointer<ApiProvider> self)
{
    if (!self)
        co_return;
    auto load = self->runProductsLoad();
    co_await load;
}

namespace {
bool holdsTwoYearPlan(const Json &products)
{
    for (const auto &p : products) {
        const auto it = p.find("period");
        // Compares as a number, so 730 and 730.0 both match, while the text "730" does not.
        if (it != p.end() && it->is_number() && it->get<double>() == 730.0)
            return true;
    }
    return false;
}
} // namespace

QCoro::Task<void> ApiProvider::loadShopData()
{
    QPointer<ApiProvider> self(this);
    // Records whether at least one list could be shown without a fetch. If neither could, both
    // halves are fetched below and no refresh follows them.
    bool shown = false;
    std::vector<QCoro::Task<void>> queued;
    if (!m_products.empty()) {
        shown = true;
    } else if (m_store && m_store->cachedProducts() && !m_store->cachedProducts()->empty()) {
        // A stored list is shown at once through the same mapsOf filter as a fetched one; the
        // refresh further down brings it up to date.
        m_products = mapsOf(*m_store->cachedProducts());
        notify(Catalogue);
        shown = true;
    } else {
        queued.push_back(runProductsHalf());
    }
    if (!m_bonuses.empty()) {
        shown = true;
    } else if (m_store && m_store->cachedBonuses() && !m_store->cachedBonuses()->empty()) {
        m_bonuses = mapsOf(*m_store->cachedBonuses());
        notify(Catalogue);
        shown = true;
    } else {
        queued.push_back(runBonusHalf());
    }
    // Waits only for the lists that had neither memory nor stored copy. With products stored and
    // bonuses missing, just the bonus half is in the queue.
    auto halves = all(std::move(queued));
    co_await halves;
    if (!self || !shown)
        co_return;
    // The refresh is already running when the next line decides whether to wait for it. It may
    // also end at once, when the last full load is recent enough.
    auto refresh = loadProducts(false);
    // Products without a period of 730 hold the caller until the refresh is done; otherwise the
    // list on screen will do and the refresh finishes on its own.
    if (!m_products.empty() && !holdsTwoYearPlan(m_products)) {
        co_await refresh;
        co_return;
    }
    fireAndForget(std::move(refresh), QStringLiteral("[ApiProvider] "));
}

QCoro::Task<bool> ApiProvider::claimBonus(QString name)
{
    // Signed out, the claim is answered false without a call to the service.
    if (!isAuthenticated())
        co_return false;
    QPointer<ApiProvider> self(this);
    bool claimed = false;
    try {
        auto claim = ApiServiceCalls::claimBonus(m_service, name);
        const Json reply = co_await claim;
        claimed = codeOf(reply) == 0;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error claiming bonus: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return claimed;
    // Both reloads follow a refused or failed claim too, so the screens show the server's state
    // either way. The result returned is that of the claim alone.
    auto bonuses = loadBonuses(true);
    co_await bonuses;
    if (!self)
        co_return claimed;
    auto membership = refreshMembership();
    co_await membership;
    co_return claimed;
}

QCoro::Task<void> ApiProvider::loadBonuses(bool)
{
    QPointer<ApiProvider> self(this);
    // Every path on which the object survives has to reach the reset at the end, or the bonuses
    // would look as if they were loading for good. That is why the branches below fall through and
    // do not return.
    m_isLoadingBonuses = true;
    notify(Catalogue);
    try {
        auto fetch = ApiServiceCalls::fetchBonuses(m_service);
        const Json reply = co_await fetch;
        if (!self)
            co_return;
        const Json *data = dataOf(reply);
        if (ApiServiceCalls::sessionChanged(reply)) {
            // The list shown is the current account's (or its wiped place): leave it.
        } else if (codeOf(reply) != 0 || !data) {
            // A refusal or a missing body empties the list, so bonuses that could not be confirmed
            // are not left on offer.
            m_bonuses = Json::array();
        } else {
            // The list may come bare or under "bonuses" in a map. Any other shape leaves it empty
            // without an error.
            Json list = Json::array();
            if (data->is_array())
                list = *data;
            else if (data->is_object() && data->contains("bonuses") && (*data)["bonuses"].is_array())
                list = (*data)["bonuses"];
            m_bonuses = mapsOf(list);
            // Only the public list of a signed-out user is cached; an account's own list is not.
            if (m_store && !m_bonuses.empty() && !isAuthenticated())
                m_store->saveBonuses(m_bonuses);
        }
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error loading bonuses: ") + QString::fromUtf8(e.what()));
        // The guard is tested again here, because the exception may arrive after a suspension that
        // the object did not survive.
        if (!self)
            co_return;
        m_bonuses = Json::array();
    }
    m_isLoadingBonuses = false;
    notify(Catalogue);
}

// --- servers and zones ---

QCoro::Task<bool> ApiProvider::serversCall(QPointer<ApiProvider> self)
{
    // With the object gone the value does not matter: loadServers returns on its own guard before
    // it reads the result.
    if (!self)
        co_return true;
    auto fetch = ApiServiceCalls::fetchServers(self->m_service);
    const Json reply = co_await fetch;
    if (!self)
        co_return true;
    Json built = Json::array();
    const auto servers = reply.find("servers");
    // A missing or null "servers" counts as no list and keeps the present one; a value of another
    // type is an error and throws.
    if (codeOf(reply) == 0 && servers != reply.end() && !servers->is_null()) {
        if (!servers->is_array())
            throw TypeError("servers is not a list");
        for (const auto &entry : *servers) {
            const auto text = [&entry](const char *key) { return textOf(entry, key).value_or(QString()); };
            const QString city = text("city");
            const QString country = text("country");
            // The zone serves as the id as well. A city Osaka in Japan is named "Osaka, Japan".
            // "premium" is tested for its type first, since reading a non-boolean as bool would
            // throw.
            built.push_back(Json{{"id", fromQString(text("zone"))},
                                 {"country", fromQString(country)},
                                 {"city", fromQString(city)},
                                 {"zone", fromQString(text("zone"))},
                                 {"addr", fromQString(text("addr"))},
                                 {"premium", entry.value("premium", Json(false)).is_boolean() && entry.value("premium", false)},
                                 {"name", fromQString(city + QStringLiteral(", ") + country)}});
        }
    }
    // An empty result replaces neither the list in memory nor the stored one, so a refusal leaves
    // the last known servers selectable.
    if (!built.empty()) {
        self->m_servers = built;
        if (self->m_store)
            self->m_store->saveServerList(built);
    }
    // The fetch succeeds either way; whether the server answered is the refresh's to tell.
    const bool answered = codeOf(reply) == 0;
    co_return answered;
}

QCoro::Task<void> ApiProvider::loadServers()
{
    QPointer<ApiProvider> self(this);
    // The stored list is shown before the fetch, so the screen has servers to offer while the call
    // runs or if it fails.
    if (m_store && m_store->serverList() && !m_store->serverList()->empty()) {
        m_servers = *m_store->serverList();
        notify(Catalogue);
    }
    auto run = runApiCallWithLoading([self] { return serversCall(self); }, nullptr,
                                     [self](bool) {
                                         if (self)
                                             self->notify(Catalogue);
                                     },
                                     false);
    const auto result = co_await run;
    if (!self)
        co_return;
    // isSuccess comes first because the value is dereferenced after it. A call that completed but
    // got a refusal from the server (false) counts as failed; a dropped call does not.
    m_serversLoadFailed = !result.isDropped() && !(result.isSuccess() && *result.value());
    // The error text is kept for the case with nothing to show; with a list on screen only the
    // flag above tells of the failure.
    if (!result.isSuccess() && m_servers.empty())
        setError(QStringLiteral("Failed to load servers"));
}

void ApiProvider::selectZone(const QString &name)
{
    // "Smart" is the name callers pass, while "Auto" is the label kept in m_selectedZone. Code
    // that compares the two has to use the right one.
    if (name == QLatin1String("Smart")) {
        m_isAutoZone = true;
        m_selectedZone = QStringLiteral("Auto");
        if (m_store)
            m_store->setSelectedZone(QString());
    } else {
        QString zone = name;
        // The suffix is taken off before the restriction test and before storing: "Tokyo_Auto" is
        // checked and stored as "Tokyo".
        if (zone.endsWith(QLatin1String("_Auto")))
            zone.remove(QStringLiteral("_Auto"));
        // A restricted zone becomes the automatic choice. The call goes one level deep at most,
        // because "Smart" takes the first branch, and the return keeps the restricted zone from
        // being stored after it.
        if (isCountryRestricted(zone)) {
            selectZone(QStringLiteral("Smart"));
            return;
        }
        m_isAutoZone = false;
        m_selectedZone = zone;
        if (m_store)
            m_store->setSelectedZone(zone);
    }
    notify(Zone);
}

void ApiProvider::setSelectedZoneLabel(const QString &label)
{
    // Changes the label only: neither the automatic flag nor the stored choice follows, so the
    // text does not survive as a selection.
    m_selectedZone = label;
    notify(Zone);
}

// --- the rule document ---

namespace {

const Json &ruleMapOf(const Json &data)
{
    // The rule may be wrapped under "rule" or be the data itself. The result refers into the
    // argument, so the reply it came from must outlive it.
    if (data.is_object()) {
        const auto it = data.find("rule");
        if (it != data.end() && it->is_object())
            return *it;
    }
    return data;
}

std::vector<double> numbersOf(const Json &rule, const char *key)
{
    std::vector<double> out;
    // at() throws on a missing key, so callers check for the key first. One entry that is not a
    // number rejects the whole list.
    const Json &list = rule.at(key);
    if (!list.is_array())
        throw TypeError(std::string(key) + " is not a list");
    for (const auto &v : list) {
        if (!v.is_number())
            throw TypeError(std::string(key) + " holds a non-number");
        out.push_back(v.get<double>());
    }
    return out;
}

Json payoutConfigOf(const Json &rule)
{
    // The defaults stand when the key is absent or null. A list that was sent replaces them whole,
    // so an empty one leaves no currency.
    Json currencies = Json::array({"HKD", "AUD", "CNY"});
    if (const auto it = rule.find("supported_currencies"); it != rule.end() && !it->is_null()) {
        if (!it->is_array())
            throw TypeError("supported_currencies is not a list");
        currencies = Json::array();
        for (const auto &c : *it)
            currencies.push_back(fromQString(anyText(c)));
    }
    Json rateFee = Json::object();
    if (const auto it = rule.find("rate_fee_config"); it != rule.end() && !it->is_null()) {
        if (!it->is_object())
            throw TypeError("rate_fee_config is not a map");
        rateFee = *it;
    }
    // Passes the value on in whatever type the server sent; only an absent or null entry takes the
    // fallback.
    const auto asSent = [&rule](const char *key, Json fallback) {
        const auto it = rule.find(key);
        return it == rule.end() || it->is_null() ? fallback : *it;
    };
    return Json{{"min_withdraw_config", asSent("min_withdraw_config", 50000)},
                {"withdrawal_fee_config", asSent("withdrawal_fee_config", 200)},
                {"rate_fee_config", std::move(rateFee)},
                {"supported_currencies", std::move(currencies)}};
}

} // namespace

QCoro::Task<void> ApiProvider::loadReferralRule()
{
    QPointer<ApiProvider> self(this);
    try {
        auto fetch = ApiServiceCalls::fetchRule(m_service);
        const Json reply = co_await fetch;
        if (!self || codeOf(reply) != 0 || !dataOf(reply))
            co_return;
        const Json &rule = ruleMapOf(*dataOf(reply));
        const QStringList domains = parseReferralShortDomains(rule.value("referral_short_domains", Json(nullptr)));
        // Compared as joined text, so a change of order counts as a change too. An equal list
        // causes no notification and so no rebuild of the views.
        if (domains.join(QLatin1Char('\n')) != m_referralShortDomains.join(QLatin1Char('\n'))) {
            m_referralShortDomains = domains;
            notify(Catalogue);
        }
    } catch (...) {
    }
}

QCoro::Task<bool> ApiProvider::applyRuleTiers()
{
    QPointer<ApiProvider> self(this);
    auto fetch = ApiServiceCalls::fetchRule(m_service);
    const Json reply = co_await fetch;
    if (!self || codeOf(reply) != 0 || !dataOf(reply))
        co_return false;
    const Json &rule = ruleMapOf(*dataOf(reply));
    // Checked before any lookup: operator[] on a const Json with a missing key is undefined
    // behaviour. A missing or null entry ends the call with the key's name in the error.
    for (const char *key : {"default_commission_rates", "referral_requirements", "revenue_requirements"}) {
        if (!rule.is_object() || !rule.contains(key) || rule[key].is_null())
            throw Exception(std::string("API missing: ") + key);
    }
    // The three required lists are read in full before the first field is assigned, so a malformed
    // one leaves the tiers and rates already shown untouched.
    const std::vector<double> rates = numbersOf(rule, "default_commission_rates");
    std::vector<std::int64_t> members;
    if (!rule["referral_requirements"].is_array())
        throw TypeError("referral_requirements is not a list");
    for (const auto &v : rule["referral_requirements"]) {
        if (!isJsonInt64(v))
            throw TypeError("referral_requirements holds a non-integer");
        members.push_back(v.get<std::int64_t>());
    }
    const std::vector<double> revenues = numbersOf(rule, "revenue_requirements");
    // Without first-commission rates of their own, the default rates apply to the first commission
    // as well.
    m_firstCommissionRates = rule.contains("first_commission_rates") && !rule["first_commission_rates"].is_null()
        ? numbersOf(rule, "first_commission_rates")
        : rates;
    m_payoutConfig = payoutConfigOf(rule);
    m_serverCountOffset = 50;
    if (const auto it = rule.find("server_count_per_region_offset"); it != rule.end() && !it->is_null()) {
        if (!it->is_number())
            throw TypeError("server_count_per_region_offset is not a number");
        // Truncated towards zero: 12.7 gives 12. An absent or null entry leaves the 50 set above.
        m_serverCountOffset = static_cast<int>(std::trunc(it->get<double>()));
    }
    static const char *const names[] = {"Bronze", "Silver", "Gold", "Platinum", "Diamond"};
    Json indirect = Json::array();
    // Rates after the first become the indirect percentages. From 0.2, 0.1 and 0.05 come 10 and 5
    // here, and 20 as the direct commission of every tier.
    for (std::size_t i = 1; i < rates.size(); ++i)
        indirect.push_back(std::llround(rates[i] * 100.0));
    Json tiers = Json::array();
    // One tier per rate, at most five, the length of `names`. Three rates give Bronze, Silver and
    // Gold. Requirement lists shorter than that fill the thresholds with 0. No rates give no
    // tiers, and front() is never reached.
    for (std::size_t j = 0; j < rates.size() && j < 5; ++j) {
        tiers.push_back(
            Json{{"name", names[j]},
                 {"direct_commission", std::llround(rates.front() * 100.0)},
                 {"indirect_commission", indirect},
                 {"threshold",
                  Json{{"member", j < members.size() ? members[j] : 0},
                       {"commission", j < revenues.size() ? static_cast<std::int64_t>(std::trunc(revenues[j])) : 0}}}});
    }
    m_referralRewardTiers = tiers;
    if (m_store && !tiers.empty()) {
        // This `rates` hides the tier rates above and holds the first-commission ones.
        // loadReferralRules reads back the same four keys, so a renamed key has to change in both
        // places.
        Json rates = Json::array();
        for (double r : m_firstCommissionRates)
            rates.push_back(r);
        m_store->saveReferralRules(Json{{"rewards", tiers},
                                        {"payout", m_payoutConfig},
                                        {"first_commission_rates", std::move(rates)},
                                        {"server_count_offset", m_serverCountOffset}});
    }
    co_return true;
}

QCoro::Task<void> ApiProvider::loadReferralRules()
{
    QPointer<ApiProvider> self(this);
    // A stored rule is used as it is, without fetching the rule again; only the commission
    // statistics below are requested on this path.
    if (m_store && m_store->cachedReferralRules()) {
        const Json &cached = *m_store->cachedReferralRules();
        m_referralRewardTiers = cached.contains("rewards") ? mapsOf(cached["rewards"]) : Json::array();
        m_payoutConfig = cached.contains("payout") && cached["payout"].is_object() ? cached["payout"] : Json::object();
        m_firstCommissionRates.clear();
        if (cached.contains("first_commission_rates") && cached["first_commission_rates"].is_array()) {
            // Stored entries that are not numbers are skipped, whereas numbersOf rejects a whole
            // fetched list for one of them.
            for (const auto &r : cached["first_commission_rates"])
                if (r.is_number())
                    m_firstCommissionRates.push_back(r.get<double>());
        }
        m_serverCountOffset = static_cast<int>(intOr(cached, "server_count_offset", 50));
    } else {
        auto run = runApiCall([self]() -> QCoro::Task<bool> { return ruleTiersOf(self); }, nullptr, false);
        const auto result = co_await run;
        if (!self)
            co_return;
        // Set without an announcement of its own; the notification at the end includes Busy and
        // carries it to the screens.
        if (!result.isSuccess() && !result.isDropped())
            m_errorMessage = result.errorMessage();
    }
    auto stats = ApiServiceCalls::getCommissionStats(m_service, false);
    const Json reply = co_await stats;
    if (!self)
        co_return;
    // A refusal, or data that is not a map, keeps the earlier statistics. The notification still
    // goes out, because the tiers may have changed above.
    if (codeOf(reply) == 0 && dataOf(reply) && dataOf(reply)->is_object())
        m_commissionStats = *dataOf(reply);
    notify(Catalogue | Referral | Busy);
}

// As with productsLoadOf, the guard is passed by value to last through the await, and an object
// gone before the start gives false.
QCoro::Task<bool> ApiProvider::ruleTiersOf(QPointer<ApiProvider> self)
{
    if (!self)
        co_return false;
    auto apply = self->applyRuleTiers();
    co_return co_await apply;
}

QCoro::Task<void> ApiProvider::prefetchRule()
{
    // No member is touched after the await, so no guard is needed. The reply is not read here, and
    // a failure stays silent because no caller waits for a result.
    try {
        auto fetch = ApiServiceCalls::fetchRule(m_service);
        co_await fetch;
    } catch (...) {
    }
}

} // namespace tv
