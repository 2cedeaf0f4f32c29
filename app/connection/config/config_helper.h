#pragma once
// Prepares the backend's encoded tunnel configuration for a start: the route selectors' defaults
// from the zone and route mode, node ordering, and remote rule sets pointed at local files.
// Every step hands its input on unchanged when it fails, so preparation never blocks a start.
// Nothing of a configuration is ever logged: it holds node credentials.
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>

#include "connection/config/rule_set_urls.h"
#include "core/json.h"
#include "foundation/epoch.h"
#include "session/account_state.h"

namespace tv {

class NodeOrdering;
class RuleSetHelper;

class ConfigHelper {
public:
    static ConfigHelper &instance();
    // Forgets the process-wide helper (tests): current URLs and the ordering hook.
    static void resetInstance();

    ConfigHelper();
    ~ConfigHelper();

    // `zone` none or empty means automatic.
    QCoro::Task<QString> prepareConnectionConfig(QString encoded, bool globalRoute, std::optional<QString> zone);

    // The input unchanged when it does not decode, `outbounds` is not a list or holds a
    // non-object.
    static QString applyRouteSelectors(const QString &encoded, bool globalRoute, const std::optional<QString> &zone);
    // On a decoded configuration; false (and nothing changed) where the text form would fail.
    static bool applyRouteSelectors(Json &config, bool globalRoute, const std::optional<QString> &zone);

    QCoro::Task<QString> applyLocalRuleSets(QString encoded);

    static RuleSetUrls collectRuleSetUrls(const Json &config);
    // Stores a non-empty map under "ruleset_urls_json" unless `world` ended meanwhile; errors are
    // ignored.
    static QCoro::Task<void> persistRuleSetUrls(RuleSetUrls urls, std::optional<Epoch::Ticket> world = std::nullopt);

    // The map of the configuration prepared last; empty before the first.
    const RuleSetUrls &currentRuleSetUrls() const { return m_currentUrls; }

    // Installs node selection's ordering (none: configurations pass unordered).
    void setNodeOrdering(std::shared_ptr<NodeOrdering> ordering) { m_ordering = std::move(ordering); }

    static inline const QString urlsKey = QStringLiteral("ruleset_urls_json");

private:
    // The guarded ordering step: any failure keeps `config`.
    QCoro::Task<void> orderNodes(std::shared_ptr<Json> config, std::optional<QString> zone);
    QCoro::Task<void> localRuleSets(std::shared_ptr<Json> config);
    static QCoro::Task<void> forgetStoredRuleSetUrls();

    RuleSetUrls m_currentUrls;
    std::shared_ptr<NodeOrdering> m_ordering;
    // The links come from the account's configuration: a change of account forgets them, kept
    // copy included, and a store of them still on its way is dropped.
    Epoch m_urlsWorld;
    AccountState::Registration m_accountState;
};

} // namespace tv
