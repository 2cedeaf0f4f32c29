/*
 * Decodes the configuration once, lets three steps change the same Json in turn, and encodes the
 * result. The steps set the selector defaults, order the nodes and point rule sets at local files;
 * the shared pointer keeps the document alive while they are suspended. Before the last step
 * erases links, localRuleSets() gathers them into the current map and stores that map in the
 * background. A change of account empties the map, removes the stored copy and outdates the
 * tickets held by stores still under way.
 */
#include "connection/config/config_helper.h"

#include "connection/config/node_ordering.h"
#include "connection/config/rule_set_helper.h"
#include "connection/config/tunnel_config_codec.h"
#include "core/async.h"
#include "core/log.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"

namespace tv {

namespace {

std::unique_ptr<ConfigHelper> &configHelperSlot()
{
    static std::unique_ptr<ConfigHelper> helper;
    return helper;
}

// The decoded configuration, or none after the rule-set step's log line (nothing to select,
// order or rewrite in a text that does not decode).
std::shared_ptr<Json> decodeOrLog(const QString &encoded)
{
    try {
        return std::make_shared<Json>(decodeTunnelConfig(encoded));
    } catch (...) {
        devLog(lcConnection(),
               QStringLiteral("ConfigHelper: local rule-set rewrite skipped: ") + safeErrorText(std::current_exception()));
        return nullptr;
    }
}

} // namespace

ConfigHelper &ConfigHelper::instance()
{
    // Taken by reference so that a new helper lands in the slot itself, where resetInstance() can
    // destroy it. References handed out earlier do not survive such a reset.
    auto &helper = configHelperSlot();
    if (!helper)
        helper = std::make_unique<ConfigHelper>();
    return *helper;
}

void ConfigHelper::resetInstance() { configHelperSlot().reset(); }

ConfigHelper::ConfigHelper()
{
    m_accountState = AccountState::Registration(
        {AccountState::Piece{QStringLiteral("rule-set links"),
                             [this] {
                                 // The epoch advances before the links are dropped, so a store
                                 // still waiting for the preferences finds its ticket outdated and
                                 // does not write the previous account's links.
                                 m_urlsWorld.advance();
                                 m_currentUrls = RuleSetUrls();
                                 fireAndForget(forgetStoredRuleSetUrls(), QStringLiteral("ConfigHelper: "));
                             },
                             [this] { return m_currentUrls.isEmpty(); }, [this] { return writeJson(m_currentUrls.toJson()); }}});
}
ConfigHelper::~ConfigHelper() = default;

QCoro::Task<QString> ConfigHelper::prepareConnectionConfig(QString encoded, bool globalRoute, std::optional<QString> zone)
{
    // One decode and one encode for all three steps: each step's own encode and decode would
    // give the same text, at three times the cost.
    const std::shared_ptr<Json> config = decodeOrLog(encoded);
    if (!config) {
        // Node selection still hears of the start, to report the text as unparseable.
        auto ordering = orderNodes(nullptr, zone);
        co_await ordering;
        co_return encoded;
    }
    // The result needs no check: false means the document was left untouched, and the remaining
    // steps run either way.
    applyRouteSelectors(*config, globalRoute, zone);
    auto ordering = orderNodes(config, zone);
    co_await ordering;
    // Comes after the ordering because that step may replace the whole document, and the rewrite
    // must apply to the one that gets encoded.
    auto rewrite = localRuleSets(config);
    co_await rewrite;
    const QString prepared = encodeTunnelConfig(*config);
    co_return prepared;
}

QString ConfigHelper::applyRouteSelectors(const QString &encoded, bool globalRoute, const std::optional<QString> &zone)
{
    try {
        Json config = decodeTunnelConfig(encoded);
        // On refusal the original text goes back as it came, without a round trip through the
        // encoder.
        if (!applyRouteSelectors(config, globalRoute, zone))
            return encoded;
        return encodeTunnelConfig(config);
    } catch (...) {
        return encoded;
    }
}

bool ConfigHelper::applyRouteSelectors(Json &config, bool globalRoute, const std::optional<QString> &zone)
{
    const auto outbounds = config.find("outbounds");
    // No outbounds means there is nothing to select, which counts as success; only a malformed
    // list is a failure.
    if (outbounds == config.end())
        return true;
    if (!outbounds->is_array())
        return false;
    // Every entry is checked before the first is written, which is what lets false promise an
    // unchanged document.
    for (const Json &entry : *outbounds) {
        if (!entry.is_object())
            return false;
    }
    // A zone "jp" makes "jp" the default of the Proxy selector; a missing or empty zone gives
    // "auto".
    const std::string proxyDefault = zone && !zone->isEmpty() ? fromQString(*zone) : std::string("auto");
    // In global mode DomesticSplit defaults to the outbound tagged "Proxy", and so follows the
    // zone chosen there; otherwise it defaults to "direct-out".
    const std::string splitDefault = globalRoute ? "Proxy" : "direct-out";
    for (Json &entry : *outbounds) {
        const auto tag = entry.find("tag");
        const auto type = entry.find("type");
        // Entries without a tag or type, and those of another type, are passed over without
        // failing the call.
        if (tag == entry.end() || type == entry.end() || *type != "selector")
            continue;
        if (*tag == "Proxy")
            entry["default"] = proxyDefault;
        else if (*tag == "DomesticSplit")
            entry["default"] = splitDefault;
    }
    return true;
}

QCoro::Task<QString> ConfigHelper::applyLocalRuleSets(QString encoded)
{
    const std::shared_ptr<Json> config = decodeOrLog(encoded);
    if (!config)
        co_return encoded;
    auto rewrite = localRuleSets(config);
    co_await rewrite;
    const QString prepared = encodeTunnelConfig(*config);
    co_return prepared;
}

QCoro::Task<void> ConfigHelper::localRuleSets(std::shared_ptr<Json> config)
{
    // Must run before the rewrite, which erases "url" from the entries it turns local; afterwards
    // their links could no longer be collected.
    m_currentUrls = collectRuleSetUrls(*config);
    // The ticket is taken now, so it belongs to the account whose links these are. The store runs
    // on its own, and the start does not wait for the preferences.
    fireAndForget(persistRuleSetUrls(m_currentUrls, m_urlsWorld.ticket()), QStringLiteral("ConfigHelper: "));
    // The helper catches its own failures and leaves the configuration as it then stands.
    auto rewrite = RuleSetHelper::instance().rewriteRuleSets(*config);
    co_await rewrite;
}

QCoro::Task<void> ConfigHelper::orderNodes(std::shared_ptr<Json> config, std::optional<QString> zone)
{
    // This copy keeps the ordering alive while the coroutine is suspended, even if
    // setNodeOrdering() installs another meanwhile.
    const auto ordering = m_ordering;
    if (!ordering)
        co_return;
    try {
        // An empty zone becomes none, the form in which the ordering interface expects
        // "automatic".
        const std::optional<QString> entryZone = zone && !zone->isEmpty() ? zone : std::nullopt;
        auto order = ordering->orderNodes(std::const_pointer_cast<const Json>(config), entryZone);
        std::optional<Json> ordered = co_await order;
        // Assigning through the pointer changes the document that prepareConnectionConfig() goes
        // on with. Without a decoded configuration, or when the answer is none or not an object,
        // nothing is replaced.
        if (config && ordered && ordered->is_object())
            *config = std::move(*ordered);
    } catch (...) {
        devLog(lcConnection(), QStringLiteral("NodeSelection: ordering skipped: ") + safeErrorText(std::current_exception()));
    }
}

RuleSetUrls ConfigHelper::collectRuleSetUrls(const Json &config)
{
    RuleSetUrls urls;
    try {
        const auto route = config.find("route");
        if (route == config.end() || !route->is_object())
            return urls;
        const auto list = route->find("rule_set");
        if (list == route->end() || !list->is_array())
            return urls;
        for (const Json &entry : *list) {
            // One malformed entry is skipped and the rest still count.
            if (!entry.is_object())
                continue;
            const auto url = entry.find("url");
            if (url == entry.end() || !url->is_string() || url->get_ref<const std::string &>().empty())
                continue;
            // The entry's type is not looked at here, unlike in the rewrite: a usable "url" is
            // enough.
            if (const auto name = RuleSetHelper::ruleSetFileName(entry))
                urls.set(*name, toQString(url->get_ref<const std::string &>()));
        }
    } catch (...) {
        // the map built so far
    }
    return urls;
}

QCoro::Task<void> ConfigHelper::forgetStoredRuleSetUrls()
{
    try {
        auto open = sharedPreferences();
        const std::shared_ptr<PreferencesStore> store = co_await open;
        if (store)
            store->remove(urlsKey);
    } catch (...) {
        // the updater may refresh the old links once more; their files are public
    }
}

QCoro::Task<void> ConfigHelper::persistRuleSetUrls(RuleSetUrls urls, std::optional<Epoch::Ticket> world)
{
    // An empty map writes nothing, so a configuration without links leaves the stored map in
    // place.
    if (urls.isEmpty())
        co_return;
    try {
        auto open = sharedPreferences();
        const std::shared_ptr<PreferencesStore> store = co_await open;
        // Checked after the wait, because the account may change while the preferences open.
        // Without a ticket the store is unconditional.
        if (store && (!world || world->isCurrent()))
            store->setString(urlsKey, toQString(writeJson(urls.toJson())));
    } catch (...) {
        // the previous map stays; the updater falls back to it
    }
}

} // namespace tv
