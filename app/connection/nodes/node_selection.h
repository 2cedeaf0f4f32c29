#pragma once
// Smart node selection: keeps fresh probe results for the nodes of the stored configuration
// while the tunnel is down, decides at preparation which reachable nodes of the entry group go
// first and which failed nodes go last, watches the start that follows (stages, the retry
// window) and switches itself off for a day after repeated failures.
// Never blocks a connection: every refusal hands the configuration on as delivered.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "connection/nodes/connection_hooks.h"
#include "connection/nodes/decision_report.h"
#include "connection/config/node_ordering.h"
#include "connection/nodes/node_probe.h"
#include "connection/nodes/node_probe_results.h"
#include "connection/nodes/node_selection_breaker.h"
#include "connection/nodes/probe_queue.h"
#include "connection/nodes/start_watch.h"
#include "connection/config/tunnel_config_view.h"
#include "core/async.h"
#include "foundation/epoch.h"
#include "session/account_state.h"
#include "services/connectivity.h"

namespace tv {

class LocalStore;
class PreferencesStore;
class QevProvider;

class NodeSelection final : public QObject, public NodeSelectionAttachment, public NodeOrdering {
public:
    static constexpr Millis kDebounce{1500};
    static constexpr Millis kConnectProbeRun{500};
    static constexpr Millis kResumedMaxAge = std::chrono::seconds(450);
    static constexpr Millis kProbeTaskLimit = ProbeQueue::defaultTaskLimit;

    using Probe = std::function<QCoro::Task<ProbeOutcome>(TunnelEndpoint, std::shared_ptr<ProbeAbortSignal>)>;

    // What the selection reads from outside; empty members take the real ones.
    struct Environment {
        ProbeQueue *queue = nullptr; // the shared queue
        Probe probe;                 // the TCP/TLS probe
        std::shared_ptr<ConnectivityService> connectivity;
        std::shared_ptr<ConnectionTypeStream> connectionTypes;
        std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()> preferences;
    };

    // What the selection follows: the connection and settings holders (listened to when set)
    // and the getters it reads.
    struct Context {
        QPointer<QevProvider> connection;
        QPointer<LocalStore> localStore;
        std::function<apphost::TunnelStatus()> status;
        std::function<bool()> busy;
        std::function<std::optional<QString>()> config;
        std::function<std::optional<QString>()> zone;
        std::function<QCoro::Task<void>()> storeReady;
        std::function<bool(const QString &)> isCountryRestricted;
        std::function<QCoro::Task<QString>()> getQevStatus;
        // The store the breaker is kept in, read once the settings are loaded; none: the
        // environment's preferences.
        std::function<std::shared_ptr<PreferencesStore>()> preferences;
    };

    // The one selection of the process, made on first use.
    static NodeSelection &instance();

    NodeSelection();
    explicit NodeSelection(Environment environment);
    ~NodeSelection() override;

    static Context contextOf(const NodeSelectionContext &context);
    void attach(const NodeSelectionContext &context) override;
    void attachContext(Context context);
    void detach();
    bool isAttached() const { return m_context.has_value(); }

    // Asks for a probe pass (joining a running one).
    void refresh(const QString &reason, std::optional<Millis> maxAge = std::nullopt);
    // As refresh(), completing when the pass ends.
    QCoro::Task<void> requestPass(QString reason, std::optional<QString> config = std::nullopt,
                                  std::vector<TunnelEndpoint> firstNodes = {}, std::optional<Millis> maxAge = std::nullopt);

    // Preparation's ordering step: the reordered configuration, or none to keep `config`.
    // Never throws.
    QCoro::Task<std::optional<Json>> orderNodes(std::shared_ptr<const Json> config, std::optional<QString> zone) override;
    // Ends when enough candidates have results, the pass ended with nothing in flight, or after
    // kConnectProbeRun.
    QCoro::Task<void> connectProbeRound(std::optional<QString> config, std::vector<TunnelEndpoint> candidates);

    void onTunnelStatus();
    void onConfigChanged();
    void onConnectivityChanged(const std::vector<ConnectionKind> &kinds);
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // Results of this network at most the result age old.
    FreshProbeResults freshResults() const { return m_results.fresh(); }
    int generation() const { return m_results.generation(); }
    int inFlight() const { return m_inFlight; }
    bool passRunning() const { return m_pass.has_value(); }
    bool debouncePending() const { return m_debounce.isActive(); }
    std::optional<QString> lastProbedConfig() const { return m_lastProbedConfig; }
    int stage() const { return m_watch.stage(); }
    bool watching() { return m_watch.watching(); }
    bool breakerOpen() const;
    std::optional<Instant> breakerUntil() const { return m_breaker.until(); }
    const NodeSelectionBreaker &breaker() const { return m_breaker; }
    // The report of the last ordering.
    std::optional<DecisionReport> lastReport() const { return m_lastReport; }

    using ResultListener = std::function<void()>;
    std::uint64_t addResultListener(ResultListener listener);
    void removeResultListener(std::uint64_t id);

private:
    bool isIdle() const;
    void cancelPass();
    void scheduleDebounced(const QString &reason);
    QCoro::Task<void> startUp(Epoch::Ticket attached);
    QCoro::Task<void> runPass(Completion<void> pass, QString reason, std::optional<QString> config,
                              std::vector<TunnelEndpoint> firstNodes, std::optional<Millis> maxAge);
    QCoro::Task<void> probePass(QString reason, std::optional<QString> config, std::vector<TunnelEndpoint> firstNodes,
                                std::optional<Millis> maxAge);
    QCoro::Task<void> probeOne(TunnelEndpoint endpoint, bool foreground, std::shared_ptr<CancelToken> token,
                               Epoch::Ticket network, Epoch::Ticket attached);
    void record(const std::string &key, const std::optional<ProbeOutcome> &outcome, const Epoch::Ticket &network,
                const std::shared_ptr<CancelToken> &token, const Epoch::Ticket &attached);
    QCoro::Task<std::optional<Json>> decideAndOrder(std::shared_ptr<const Json> config, std::optional<QString> zone);
    std::optional<Json> report(DecisionReport report);
    bool enoughResults(const std::vector<TunnelEndpoint> &candidates) const;
    QCoro::Task<void> endWhenPassEnds(QCoro::Task<void> pass, Completion<void> done);

    Environment m_env;
    std::optional<Context> m_context;
    Epoch m_contexts; // a world per attachment: every attach and detach advances it
    QMetaObject::Connection m_statusConnection;
    QMetaObject::Connection m_storeConnection;
    QMetaObject::Connection m_lifecycleConnection;
    std::shared_ptr<void> m_connectivitySubscription;
    std::optional<std::set<ConnectionKind>> m_lastConnectionTypes;
    bool m_vpnInPath = false;
    bool m_backgrounded = false;
    std::optional<bool> m_hostSaysStopped;
    NodeProbeResults m_results;
    std::shared_ptr<CancelToken> m_passToken;
    int m_inFlight = 0;
    std::optional<Completion<void>> m_pass;
    Epoch m_passes; // a world per pass, so an ended pass does not clear a newer one
    ScopedTimer m_debounce;
    std::optional<QString> m_lastProbedConfig;
    std::vector<std::pair<std::uint64_t, ResultListener>> m_resultListeners;
    std::uint64_t m_nextListener = 1;
    NodeSelectionBreaker m_breaker;
    StartWatch m_watch{m_breaker};
    std::shared_ptr<PreferencesStore> m_preferences;
    std::optional<DecisionReport> m_lastReport;
    // The configuration last probed and the last ordering's report are the account's.
    AccountState::Registration m_accountState;
};

} // namespace tv
