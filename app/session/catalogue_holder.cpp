// The account's catalogue: products and bonuses, region nodes and the zone choice, and the
// service's rule document.
#include "session/catalogue_holder.h"

#include "session/account_common.h"

#include <algorithm>
#include <cmath>

#include "backend/api_result.h"
#include "backend/models/decoding.h"
#include "backend/models/rule.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/catalogue_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/local_store.h"

namespace tv {

using namespace provider_support;

// Loads and keeps the catalogue's lists, the zone choice and the rule settings, often showing a
// stored copy before or instead of a backend reply. Plans and bonuses load as two halves, while
// the rule document goes through keptRule, which the domain, tier and prefetch paths share. Loads
// that touch members after a wait hold a QPointer and test it first, because the holder can be
// destroyed while they are suspended. accountPieces lists what is wiped between accounts; the
// rule, the short domains and the zone are not in it. catalogueChanged and zoneChanged tell
// readers to fetch the values again.
CatalogueHolder::CatalogueHolder(AccountCommon &owner) : m_owner(owner), m_service(owner.apiService())
{
    // The pieces capture this. m_accountState is the last member declared, so it is destroyed
    // before the fields those lambdas touch.
    m_accountState = AccountState::Registration(accountPieces());
    // The bonuses and their claims are the account's.
    m_owner.followSession(this, [this] { emit catalogueChanged(); });
}

LocalStore *CatalogueHolder::store() const { return m_owner.localStore(); }

namespace {

// The models of a list of maps; an element that does not read stands as an empty model, so the
// list keeps its length as the maps did.
template <typename T>
std::vector<T> modelsOf(const Json &list)
{
    std::vector<T> out;
    for (const Json &element : mapsOf(list)) {
        try {
            out.push_back(T::fromJson(element));
        } catch (const std::exception &) {
            out.push_back(T{});
        }
    }
    return out;
}

// A region node as the picker lists it, read leniently from the server's list or the stored one.
Server serverOf(const Json &entry)
{
    const auto text = [&entry](const char *key) { return textOf(entry, key).value_or(QString()); };
    Server server;
    server.zone = text("zone");
    server.city = text("city");
    server.country = text("country");
    server.addr = text("addr");
    // The type is tested on the raw value first, because value() with a bool default throws when
    // the key holds something else. An entry with "premium": "yes" therefore reads as not premium.
    server.premium = entry.value("premium", Json(false)).is_boolean() && entry.value("premium", false);
    return server;
}

std::vector<Server> serversOf(const Json &list)
{
    std::vector<Server> out;
    for (const Json &entry : list)
        out.push_back(serverOf(entry));
    return out;
}

// The zone doubles as the id, and the name is put together for display: city "Paris" and country
// "France" give "Paris, France". serverOf reads zone, city, country, addr and premium back from a
// stored map, so those keys must match on both sides.
Json serverMap(const Server &server)
{
    return Json{{"id", fromQString(server.zone)},
                {"country", fromQString(server.country)},
                {"city", fromQString(server.city)},
                {"zone", fromQString(server.zone)},
                {"addr", fromQString(server.addr)},
                {"premium", server.premium},
                {"name", fromQString(server.city + QStringLiteral(", ") + server.country)}};
}

} // namespace

// Each piece pairs a reset with a test that the reset state holds. A field added to one lambda
// belongs in the other as well, or the two disagree about what wiped means.
std::vector<AccountState::Piece> CatalogueHolder::accountPieces()
{
    using Piece = AccountState::Piece;
    return {
        Piece{QStringLiteral("catalogue"),
              [this] {
                  m_referralRewardTiers.clear();
                  m_firstCommissionRates.clear();
                  m_products.clear();
                  m_bonuses.clear();
                  m_servers.clear();
                  m_payoutConfig.reset();
                  // The same 50 is the member's initial value, the value tested below, and the
                  // fallback in applyRuleTiers and loadReferralRules. They have to change
                  // together.
                  m_serverCountOffset = 50;
              },
              [this] {
                  return m_referralRewardTiers.empty() && m_firstCommissionRates.empty() && m_products.empty()
                      && m_bonuses.empty() && m_servers.empty() && !m_payoutConfig && m_serverCountOffset == 50;
              },
              [this] { return bonuses().dump() + servers().dump() + payoutConfig().dump(); }},
        // What was loaded once belongs to the account too: the next one loads its own.
        Piece{QStringLiteral("catalogue loads"),
              [this] {
                  m_bonusesLoadedOnce = false;
                  m_productsLoadedAt.reset();
                  // Clearing this reading makes the next loadProducts(false) fetch, however recent
                  // the previous account's load was.
                  m_productsLoadedMono.reset();
              },
              [this] { return !m_bonusesLoadedOnce && !m_productsLoadedAt; },
              {}},
    };
}

std::optional<std::int64_t> CatalogueHolder::firstCommissionPercent() const
{
    if (m_firstCommissionRates.empty())
        return std::nullopt;
    // Rates are fractions and the product is rounded, not cut: 0.29 * 100.0 is slightly under 29
    // in floating point, and truncation would give 28.
    return static_cast<std::int64_t>(std::llround(m_firstCommissionRates.front() * 100.0));
}

Json CatalogueHolder::products() const { return jsonArrayOf(m_products); }
Json CatalogueHolder::bonuses() const { return jsonArrayOf(m_bonuses); }
Json CatalogueHolder::referralRewardTiers() const { return jsonArrayOf(m_referralRewardTiers); }

Json CatalogueHolder::servers() const
{
    Json out = Json::array();
    for (const Server &server : m_servers)
        out.push_back(serverMap(server));
    return out;
}

// --- products and bonuses ---

QCoro::Task<void> CatalogueHolder::runProductsHalf()
{
    QPointer<CatalogueHolder> self(this);
    try {
        auto fetch = CatalogueCalls::fetchProducts(m_service);
        auto reply = co_await fetch;
        if (!self)
            co_return;
        if (reply.code != 0) {
            // The halves only raise this flag. runProductsLoad lowers it once before starting
            // both, so a half that succeeds cannot hide the failure of the other. The list already
            // held stays as it was.
            m_catalogueLoadFailed = true;
            co_return;
        }
        m_products = std::move(reply.data).value_or(std::vector<Product>());
        // An empty answer replaces the list in memory but does not overwrite the stored copy.
        if (store() && !m_products.empty())
            store()->saveProducts(products());
        emit catalogueChanged();
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error loading products: ") + QString::fromUtf8(e.what()));
        if (self)
            m_catalogueLoadFailed = true;
    }
}

QCoro::Task<void> CatalogueHolder::runBonusHalf()
{
    QPointer<CatalogueHolder> self(this);
    try {
        auto fetch = CatalogueCalls::fetchBonuses(m_service);
        auto reply = co_await fetch;
        if (!self)
            co_return;
        if (reply.code != 0 || !reply.data) {
            m_catalogueLoadFailed = true;
            co_return;
        }
        m_bonuses = std::move(*reply.data);
        if (store() && !m_bonuses.empty())
            store()->saveBonuses(bonuses());
        emit catalogueChanged();
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error loading bonuses: ") + QString::fromUtf8(e.what()));
        if (self)
            m_catalogueLoadFailed = true;
    }
}

QCoro::Task<void> CatalogueHolder::runProductsLoad()
{
    QPointer<CatalogueHolder> self(this);
    // Taken before the wait, so that the test after it can tell whether the account changed while
    // the halves ran.
    const AccountScope scope = m_service.scope();
    m_catalogueLoadFailed = false;
    std::vector<QCoro::Task<void>> halves;
    halves.push_back(runProductsHalf());
    halves.push_back(runBonusHalf());
    auto both = all(std::move(halves));
    // Neither half lets a standard exception out. A failed one shows in m_catalogueLoadFailed, and
    // the load is still stamped as ended below.
    co_await both;
    // After a sign-in or sign-out the halves' replies were dropped: the next account loads its own.
    if (self && scope.isCurrent()) {
        m_productsLoadedAt = Clock::instance().now();
        // The age test in loadProducts uses this monotonic reading, which a change of the wall
        // clock does not move; productsLoadedAt hands out the other one.
        m_productsLoadedMono = Clock::instance().monotonic();
    }
}

QCoro::Task<void> CatalogueHolder::loadProducts(bool force)
{
    QPointer<CatalogueHolder> self(this);
    if (m_productsLoad.isRunning()) {
        // A load is already in flight, so run is called here to wait for it and the empty task is
        // a mere placeholder. An unforced caller is content with that result; a forced one goes on
        // to start a fresh load.
        auto running = m_productsLoad.run([self] { return QCoro::Task<void>(); });
        co_await running;
        if (!self || !force)
            co_return;
    }
    // The comparison is strict: with a reuse time of 60 seconds, a load stamped 59 seconds ago is
    // reused, and one stamped exactly 60 seconds ago is repeated.
    if (!force && m_productsLoadedMono
        && Clock::instance().monotonic() - *m_productsLoadedMono < std::chrono::nanoseconds(m_owner.timings().productsReuse))
        co_return;
    auto load = m_productsLoad.run([self]() -> QCoro::Task<void> { return productsLoadOf(self); });
    co_await load;
}

// Static, with the pointer as a parameter, because a coroutine copies its parameters into its own
// frame, whereas a lambda's captures die with the lambda. The lambda passed to run is thus a plain
// function that forwards here. serversCall and ruleTiersOf follow the same pattern.
QCoro::Task<void> CatalogueHolder::productsLoadOf(QPointer<CatalogueHolder> self)
{
    if (!self)
        co_return;
    auto load = self->runProductsLoad();
    co_await load;
}

namespace {
bool holdsTwoYearPlan(const std::vector<Product> &products)
{
    // The match is exact, so a plan with period 731 would not count.
    return std::any_of(products.begin(), products.end(), [](const Product &p) { return p.period == 730.0; });
}
} // namespace

QCoro::Task<void> CatalogueHolder::loadShopData()
{
    QPointer<CatalogueHolder> self(this);
    // Set when at least one list came from memory or the store and may be out of date. If both had
    // to be fetched, there is nothing left to refresh.
    bool shown = false;
    std::vector<QCoro::Task<void>> queued;
    if (!m_products.empty()) {
        shown = true;
    } else if (store() && store()->cachedProducts() && !store()->cachedProducts()->empty()) {
        m_products = modelsOf<Product>(*store()->cachedProducts());
        emit catalogueChanged();
        shown = true;
    } else {
        queued.push_back(runProductsHalf());
    }
    if (!m_bonuses.empty()) {
        shown = true;
    } else if (store() && store()->cachedBonuses() && !store()->cachedBonuses()->empty()) {
        m_bonuses = modelsOf<Bonus>(*store()->cachedBonuses());
        emit catalogueChanged();
        shown = true;
    } else {
        queued.push_back(runBonusHalf());
    }
    // Only the lists found nowhere are waited for here. With stored products and no stored
    // bonuses, the products appear at once, the bonus half is awaited, and the refresh below then
    // covers both.
    auto halves = all(std::move(queued));
    co_await halves;
    if (!self || !shown)
        co_return;
    // A QCoro task starts running when it is called, so the refresh is under way from this line;
    // the branches below decide only whether the caller waits for it. It may end at once if the
    // last load is recent enough.
    auto refresh = loadProducts(false);
    // Held plans without a two-year one keep the caller waiting for the fresh list. Otherwise the
    // refresh finishes in the background.
    if (!m_products.empty() && !holdsTwoYearPlan(m_products)) {
        co_await refresh;
        co_return;
    }
    fireAndForget(std::move(refresh), QStringLiteral("[ApiProvider] "));
}

QCoro::Task<bool> CatalogueHolder::claimBonus(QString name)
{
    if (!m_owner.isAuthenticated())
        co_return false;
    QPointer<CatalogueHolder> self(this);
    bool claimed = false;
    try {
        auto claim = CatalogueCalls::claimBonus(m_service, name);
        const auto reply = co_await claim;
        claimed = reply.code == 0;
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error claiming bonus: ") + QString::fromUtf8(e.what()));
    }
    // The outcome of the claim is still answered when the holder is gone; just the follow-up
    // reloads are skipped.
    if (!self)
        co_return claimed;
    // Runs after a refused or failed claim too, so the list shown matches what the backend now
    // says.
    auto bonuses = loadBonuses(true);
    co_await bonuses;
    if (!self)
        co_return claimed;
    if (m_siblings.refreshMembership) {
        auto membership = m_siblings.refreshMembership();
        co_await membership;
    }
    co_return claimed;
}

// The argument is ignored: every call fetches. Unlike runBonusHalf, a failure here empties the
// list instead of keeping the earlier one, and m_catalogueLoadFailed is left alone.
QCoro::Task<void> CatalogueHolder::loadBonuses(bool)
{
    QPointer<CatalogueHolder> self(this);
    m_isLoadingBonuses = true;
    emit catalogueChanged();
    try {
        auto fetch = CatalogueCalls::fetchBonuses(m_service);
        auto reply = co_await fetch;
        if (!self)
            co_return;
        // Tested before the code, because a reply whose account ended carries code 401 and would
        // otherwise clear the list of the account now shown.
        if (reply.scopeEnded) {
            // The list shown is the current account's (or its wiped place): leave it.
        } else if (reply.code != 0 || !reply.data) {
            m_bonuses.clear();
        } else {
            m_bonuses = std::move(*reply.data);
            // Only the public list of a signed-out user is cached; an account's own list is not.
            if (store() && !m_bonuses.empty() && !m_owner.isAuthenticated())
                store()->saveBonuses(bonuses());
        }
    } catch (const std::exception &e) {
        devLog(lcSession(), QStringLiteral("Error loading bonuses: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
        m_bonuses.clear();
    }
    m_isLoadingBonuses = false;
    emit catalogueChanged();
}

QCoro::Task<void> CatalogueHolder::loadBonusesOnce()
{
    if (m_bonusesLoadedOnce)
        co_return;
    QPointer<CatalogueHolder> self(this);
    if (auto list = m_service.recentBonuses()) {
        m_bonuses = std::move(*list);
        m_isLoadingBonuses = false;
    } else {
        auto bonuses = loadBonuses(true);
        co_await bonuses;
        if (!self)
            co_return;
    }
    // Set whatever loadBonuses came to, since it swallows its own failures. The next attempt
    // through this method comes after the account's pieces are reset.
    m_bonusesLoadedOnce = true;
}

// --- servers and zones ---

void CatalogueHolder::zoneFromStore()
{
    LocalStore *s = store();
    if (!s)
        return;
    const auto &zone = s->selectedZone();
    // selectZone stores an empty string for the automatic choice, so an empty or absent zone both
    // read back as "Auto". Without a store the fields keep their present values.
    if (zone && !zone->isEmpty()) {
        m_selectedZone = *zone;
        m_isAutoZone = false;
    } else {
        m_isAutoZone = true;
        m_selectedZone = QStringLiteral("Auto");
    }
    emit zoneChanged();
}

QCoro::Task<bool> CatalogueHolder::serversCall(QPointer<CatalogueHolder> self)
{
    if (!self)
        co_return true;
    auto fetch = CatalogueCalls::fetchServers(self->m_service);
    auto reply = co_await fetch;
    if (!self)
        co_return true;
    const bool answered = reply.code == 0;
    // An answered but empty list leaves the earlier servers in place and still counts as answered,
    // so it does not raise m_serversLoadFailed.
    if (answered && reply.data && !reply.data->empty()) {
        self->m_servers = std::move(*reply.data);
        if (self->store())
            self->store()->saveServerList(self->servers());
    }
    // The fetch succeeds either way; whether the server answered is the refresh's to tell.
    co_return answered;
}

QCoro::Task<void> CatalogueHolder::loadServers()
{
    QPointer<CatalogueHolder> self(this);
    // The stored list is shown while the fetch runs, and stays if the fetch brings nothing better.
    if (store() && store()->serverList() && !store()->serverList()->empty()) {
        m_servers = serversOf(*store()->serverList());
        emit catalogueChanged();
    }
    auto run = runApiCallWithLoading([self] { return serversCall(self); }, nullptr,
                                     [self](bool) {
                                         if (self)
                                             emit self->catalogueChanged();
                                     },
                                     false);
    const auto result = co_await run;
    if (!self)
        co_return;
    // A call that succeeds with false means the backend replied with an error code, and counts as
    // a failure just like a call that failed outright. A dropped call does not count, and lowers
    // the flag.
    m_serversLoadFailed = !result.isDropped() && !(result.isSuccess() && *result.value());
    if (!result.isSuccess() && m_servers.empty())
        m_owner.setError(QStringLiteral("Failed to load servers"));
}

void CatalogueHolder::selectZone(const QString &name)
{
    // The caller's word for the automatic choice is "Smart", the one kept in memory is "Auto", and
    // the store gets an empty string.
    if (name == QLatin1String("Smart")) {
        m_isAutoZone = true;
        m_selectedZone = QStringLiteral("Auto");
        if (store())
            store()->setSelectedZone(QString());
    } else {
        QString zone = name;
        // The suffix goes before the restriction test, so the name tested is the name stored:
        // "DE_Auto" is checked and saved as "DE".
        if (zone.endsWith(QLatin1String("_Auto")))
            zone.remove(QStringLiteral("_Auto"));
        if (m_siblings.isCountryRestricted && m_siblings.isCountryRestricted(zone)) {
            // This goes one level deep, since "Smart" takes the first branch. That call emits
            // zoneChanged itself, hence the return without a second signal.
            selectZone(QStringLiteral("Smart"));
            return;
        }
        m_isAutoZone = false;
        m_selectedZone = zone;
        if (store())
            store()->setSelectedZone(zone);
    }
    emit zoneChanged();
}

// --- the rule document ---

namespace {

// Accepts the rule bare or wrapped: {"rule": {...}} gives the inner map, while {"rule": 5} gives
// the whole document. The result refers into data, so callers keep the document alive while they
// use it.
const Json &ruleMapOf(const Json &data)
{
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
    // at() throws for a missing key, so callers check optional keys first. One bad element rejects
    // the whole list; integers pass and become doubles.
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

// The stored copy's payout settings; none for an empty or unreadable one.
std::optional<PayoutConfig> storedPayoutConfig(const Json &cached)
{
    const auto payout = cached.find("payout");
    // An unset payout is saved as an empty map, so an empty map has to read back as none.
    if (payout == cached.end() || !payout->is_object() || payout->empty())
        return std::nullopt;
    try {
        return PayoutConfig::fromJson(*payout);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

// Only a good read is kept, so after a failure the next caller asks again. Calls made before the
// first good answer arrives each send their own request.
QCoro::Task<std::optional<Json>> CatalogueHolder::keptRule()
{
    if (m_rule) {
        std::optional<Json> kept = m_rule;
        co_return kept;
    }
    QPointer<CatalogueHolder> self(this);
    auto fetch = CatalogueCalls::fetchRule(m_service);
    auto reply = co_await fetch;
    if (reply.code != 0 || !reply.data)
        co_return std::nullopt;
    // Copied here because the same reply is moved out to the caller below; the order of the two
    // matters. The caller gets the document even if the holder is gone.
    if (self)
        m_rule = reply.data;
    co_return std::move(reply.data);
}

QCoro::Task<void> CatalogueHolder::loadReferralRule()
{
    QPointer<CatalogueHolder> self(this);
    // Any failure, including a document that is not a map, leaves the present domains untouched
    // and is not reported.
    try {
        auto fetch = keptRule();
        const std::optional<Json> document = co_await fetch;
        if (!self || !document)
            co_return;
        const Json &rule = ruleMapOf(*document);
        const QStringList domains = parseReferralShortDomains(rule.value("referral_short_domains", Json(nullptr)));
        if (domains.join(QLatin1Char('\n')) != m_referralShortDomains.join(QLatin1Char('\n'))) {
            m_referralShortDomains = domains;
            emit catalogueChanged();
        }
    } catch (...) {
    }
}

QCoro::Task<bool> CatalogueHolder::applyRuleTiers()
{
    QPointer<CatalogueHolder> self(this);
    auto fetch = keptRule();
    const std::optional<Json> document = co_await fetch;
    if (!self || !document)
        co_return false;
    const Json &rule = ruleMapOf(*document);
    // These keys are read with operator[] on a const document further down, which has no defined
    // result for a missing key, so their presence is settled first.
    for (const char *key : {"default_commission_rates", "referral_requirements", "revenue_requirements"}) {
        if (!rule.is_object() || !rule.contains(key) || rule[key].is_null())
            throw Exception(std::string("API missing: ") + key);
    }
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
    // An absent or null list falls back to the default rates. An empty list is taken as given, and
    // firstCommissionPercent then answers none.
    m_firstCommissionRates = rule.contains("first_commission_rates") && !rule["first_commission_rates"].is_null()
        ? numbersOf(rule, "first_commission_rates")
        : rates;
    m_payoutConfig = PayoutConfig::fromJson(rule);
    // Put back to the default first, so a rule without the key does not inherit an offset from an
    // earlier one. A fractional offset is cut towards zero: 49.9 becomes 49.
    m_serverCountOffset = 50;
    if (const auto it = rule.find("server_count_per_region_offset"); it != rule.end() && !it->is_null()) {
        if (!it->is_number())
            throw TypeError("server_count_per_region_offset is not a number");
        m_serverCountOffset = static_cast<int>(std::trunc(it->get<double>()));
    }
    static const char *const names[] = {"Bronze", "Silver", "Gold", "Platinum", "Diamond"};
    std::vector<std::int64_t> indirect;
    // Starts at 1 because the first rate is the direct commission. Rates of 0.2, 0.05 and 0.01
    // give a direct 20 and an indirect list of 5 and 1.
    for (std::size_t i = 1; i < rates.size(); ++i)
        indirect.push_back(std::llround(rates[i] * 100.0));
    std::vector<ReferralRewardTier> tiers;
    // There is one tier per rate, up to the five names. Three rates make Bronze, Silver and Gold,
    // all with the same commissions; they differ in their thresholds. Empty rates skip the loop,
    // so front() is not reached.
    for (std::size_t j = 0; j < rates.size() && j < 5; ++j) {
        ReferralRewardTier tier;
        tier.name = QString::fromLatin1(names[j]);
        tier.directCommission = std::llround(rates.front() * 100.0);
        tier.indirectCommission = indirect;
        // A requirement list shorter than the rates leaves the later tiers at 0: members 0 and 10
        // with three rates give thresholds 0, 10 and 0.
        tier.memberThreshold = j < members.size() ? members[j] : 0;
        tier.commissionThreshold = j < revenues.size() ? static_cast<std::int64_t>(std::trunc(revenues[j])) : 0;
        tiers.push_back(std::move(tier));
    }
    m_referralRewardTiers = std::move(tiers);
    if (store() && !m_referralRewardTiers.empty()) {
        Json rates = Json::array();
        for (double r : m_firstCommissionRates)
            rates.push_back(r);
        // loadReferralRules reads these four keys back, so a renamed key must change there too.
        store()->saveReferralRules(Json{{"rewards", referralRewardTiers()},
                                        {"payout", payoutConfig()},
                                        {"first_commission_rates", std::move(rates)},
                                        {"server_count_offset", m_serverCountOffset}});
    }
    co_return true;
}

QCoro::Task<void> CatalogueHolder::loadReferralRules()
{
    QPointer<CatalogueHolder> self(this);
    // A stored copy is used instead of a fetch, not ahead of one. Its fields are read leniently:
    // an unusable part falls back to empty, none or the default offset.
    if (store() && store()->cachedReferralRules()) {
        const Json &cached = *store()->cachedReferralRules();
        m_referralRewardTiers =
            cached.contains("rewards") ? modelsOf<ReferralRewardTier>(cached["rewards"]) : std::vector<ReferralRewardTier>();
        m_payoutConfig = storedPayoutConfig(cached);
        m_firstCommissionRates.clear();
        if (cached.contains("first_commission_rates") && cached["first_commission_rates"].is_array()) {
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
        // A dropped call is no error to show. After a real failure the method still goes on to the
        // commission stats and the signals.
        if (!result.isSuccess() && !result.isDropped())
            m_owner.recordError(result.errorMessage());
    }
    if (m_siblings.takeCommissionStats) {
        auto stats = m_siblings.takeCommissionStats();
        co_await stats;
        if (!self)
            co_return;
    }
    m_owner.announceBusy();
    emit catalogueChanged();
}

QCoro::Task<bool> CatalogueHolder::ruleTiersOf(QPointer<CatalogueHolder> self)
{
    if (!self)
        co_return false;
    auto apply = self->applyRuleTiers();
    co_return co_await apply;
}

// Fills m_rule ahead of need, so that loadReferralRule and applyRuleTiers can go on without a
// request. A failure is swallowed and nothing is kept, which leaves those two to fetch for
// themselves.
QCoro::Task<void> CatalogueHolder::prefetchRule()
{
    try {
        auto fetch = keptRule();
        co_await fetch;
    } catch (...) {
    }
}

} // namespace tv
