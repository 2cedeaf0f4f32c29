/*
 * Probes configured nodes while the tunnel is idle and uses the fresh results to reorder a
 * configuration before a connection. Signals from the tunnel, the store, the network and the
 * application either ask for a pass or cancel it; one pass runs at a time, and later requests join
 * it. The pass queues a probe per stale node, and record() stores the outcome and wakes listeners.
 * orderNodes() decides from those results and may wait briefly for a probe round. Code resuming
 * after a wait rechecks the object and its tickets, since attachment, network or tunnel may have
 * changed.
 */
#include "connection/nodes/node_selection.h"

#include <algorithm>

#include <QGuiApplication>

#include "connection/nodes/node_decide.h"
#include "connection/channel/qev_provider.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/nodes/urltest_reorder.h"
#include "core/log.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"
#include "session/membership_holder.h"

namespace tv {
namespace {

const QString kLogTag = QStringLiteral("NodeSelection: ");

// The app root attaches whatever the hook holds; the selection fills it when the library loads.
const bool kRegistered = [] {
    nodeSelectionSingleton() = &NodeSelection::instance();
    nodeOrderingSingleton() = &NodeSelection::instance();
    return true;
}();

// The kind `other` is treated like a VPN, so a pass stops instead of measuring through what might
// be a tunnel, and such a connection stays out of the physical set compared in
// onConnectivityChanged().
bool isVpnKind(ConnectionKind kind) { return kind == ConnectionKind::vpn || kind == ConnectionKind::other; }

// Names the probe in the queue, while results are stored under the plain endpointKey(). With the
// protocols h2 and http/1.1 the key ends in "|h2,http/1.1|true", so a different protocol list
// gives a different probe.
std::string probeKey(const TunnelEndpoint &endpoint)
{
    std::string alpn;
    for (const std::string &protocol : endpoint.alpn)
        alpn += (alpn.empty() ? "" : ",") + protocol;
    return "node|" + endpointKey(endpoint) + "|" + alpn + "|true";
}

// The endpoint is taken by value so that the coroutine owns it while the probe is suspended.
QCoro::Task<ProbeOutcome> realProbe(TunnelEndpoint endpoint, std::shared_ptr<ProbeAbortSignal> signal)
{
    std::optional<QString> serverName;
    if (endpoint.serverName)
        serverName = QString::fromStdString(*endpoint.serverName);
    auto probe =
        probeNodeEndpoint(QString::fromStdString(endpoint.server), endpoint.port, std::move(signal), endpoint.alpn, serverName);
    ProbeOutcome outcome = co_await probe;
    co_return outcome;
}

// A probe that ran past the queue's limit by either clock (a suspended machine stops the
// monotonic one) tells nothing about the node.
QCoro::Task<ProbeQueue::Value> timedProbe(NodeSelection::Probe probe, TunnelEndpoint endpoint,
                                          std::shared_ptr<ProbeAbortSignal> signal)
{
    Clock &clock = Clock::instance();
    const auto began = clock.monotonic();
    const Instant beganWall = clock.now();
    auto run = probe(std::move(endpoint), std::move(signal));
    ProbeOutcome outcome = co_await run;
    const auto limitUs = std::chrono::duration_cast<std::chrono::microseconds>(NodeSelection::kProbeTaskLimit).count();
    // This overrides a successful outcome as well. resultOf() maps "aborted" to none, so nothing
    // is stored and the node's earlier record stays as it was.
    if (clock.monotonic() - began > NodeSelection::kProbeTaskLimit
        || clock.now().microsSinceEpoch() - beganWall.microsSinceEpoch() > limitUs)
        outcome = ProbeOutcome{std::nullopt, std::nullopt, QStringLiteral("aborted")};
    co_return ProbeQueue::Value(std::any(outcome));
}

// Gives storeReady something to await when the store is gone.
QCoro::Task<void> noWait() { co_return; }

// Stands in for a missing status query; with Stopped as the answer, probePass() may go on.
QCoro::Task<QString> hostStopped() { co_return apphost::wireText(apphost::TunnelStatus::Stopped); }

} // namespace

NodeSelection &NodeSelection::instance()
{
    static NodeSelection selection;
    return selection;
}

NodeSelection::NodeSelection() : NodeSelection(Environment{}) {}

NodeSelection::NodeSelection(Environment environment) : m_env(std::move(environment))
{
    // For the process-wide instance this runs during static initialisation, through kRegistered.
    // The two connectivity members are left empty here and filled on first need in attachContext()
    // and probePass().
    if (!m_env.queue)
        m_env.queue = &sharedProbeQueue();
    if (!m_env.probe)
        m_env.probe = &realProbe;
    if (!m_env.preferences)
        m_env.preferences = &sharedPreferences;
    // Clearing cancels the pass before forgetting its configuration, so that outcomes still under
    // way are dropped by record(). The probe results are left alone because they belong to the
    // network and not to the account.
    m_accountState = AccountState::Registration(
        {AccountState::Piece{QStringLiteral("probed configuration"),
                             [this] {
                                 cancelPass();
                                 m_lastProbedConfig.reset();
                                 m_lastReport.reset();
                             },
                             [this] { return !m_lastProbedConfig && !m_lastReport; },
                             [this] { return m_lastProbedConfig.value_or(QStringLiteral("none")).toStdString(); }}});
}

NodeSelection::~NodeSelection() { detach(); }

NodeSelection::Context NodeSelection::contextOf(const NodeSelectionContext &from)
{
    Context context;
    context.connection = from.connection;
    context.localStore = from.localStore;
    // The getters below can outlive these objects, so they hold guarded pointers and fall back to
    // a stopped, idle connection with no configuration and no zone.
    const QPointer<QevProvider> connection(from.connection);
    const QPointer<LocalStore> store(from.localStore);
    const QPointer<ApiProvider> account(from.account);
    context.status = [connection] { return connection ? connection->state() : apphost::TunnelStatus::Stopped; };
    context.busy = [connection] { return connection && connection->isBusy(); };
    context.config = [store]() -> std::optional<QString> { return store ? store->encodedConfig() : std::nullopt; };
    context.zone = [store]() -> std::optional<QString> { return store ? store->selectedZone() : std::nullopt; };
    context.storeReady = [store]() -> QCoro::Task<void> { return store ? store->ready() : noWait(); };
    context.isCountryRestricted = [account](const QString &code) {
        return account && account->membershipHolder().isCountryRestricted(code);
    };
    // Left empty without a store, which makes startUp() open the environment's preferences
    // instead.
    if (from.localStore)
        context.preferences = [store] { return store ? store->preferences() : nullptr; };
    context.getQevStatus = from.statusQuery;
    if (!context.getQevStatus)
        context.getQevStatus = &hostStopped;
    return context;
}

void NodeSelection::attach(const NodeSelectionContext &context) { attachContext(contextOf(context)); }

void NodeSelection::attachContext(Context context)
{
    // The old attachment has to end first: its signal connections, debounce and pass would
    // otherwise go on acting on the new context.
    detach();
    m_context = std::move(context);
    const Epoch::Ticket attached = m_contexts.advance();
    m_watch.reset(m_context->status(), m_context->busy());
    // The host's answer holds for one attachment, so the next pass asks again unless a status
    // event comes first.
    m_hostSaysStopped.reset();
    m_backgrounded = false;
    if (m_context->connection)
        m_statusConnection = connect(m_context->connection, &QevProvider::changed, this, [this] { onTunnelStatus(); });
    if (m_context->localStore)
        m_storeConnection = connect(m_context->localStore, &LocalStore::changed, this, [this] { onConfigChanged(); });
    try {
        if (!m_env.connectionTypes)
            m_env.connectionTypes = ConnectionTypeStream::system();
        const QPointer<NodeSelection> self(this);
        m_connectivitySubscription = m_env.connectionTypes->subscribe([self](const std::vector<ConnectionKind> &kinds) {
            if (self)
                self->onConnectivityChanged(kinds);
        });
    } catch (...) {
        // Without the stream the selection still works; it only misses network changes.
    }
    if (qGuiApp)
        m_lifecycleConnection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                        [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    // Comes last because a QCoro task runs at once up to its first suspension, so startUp() may
    // already read the context and the watch set above.
    fireAndForget(startUp(attached), kLogTag);
}

// Advancing the epoch makes tickets of this attachment stale, which stops its suspended coroutines
// when they resume. Probe results and m_lastConnectionTypes are kept, so the first network event
// after a new attach is still compared with the network those results came from.
void NodeSelection::detach()
{
    disconnect(m_statusConnection);
    disconnect(m_storeConnection);
    disconnect(m_lifecycleConnection);
    m_context.reset();
    m_contexts.advance();
    m_connectivitySubscription.reset();
    m_debounce.cancel();
    cancelPass();
}

QCoro::Task<void> NodeSelection::startUp(Epoch::Ticket attached)
{
    QPointer<NodeSelection> self(this);
    try {
        auto ready = m_context->storeReady();
        co_await ready;
    } catch (...) {
    }
    // While this was suspended the object may have been destroyed, detached or attached anew.
    // `self` is tested first, since the members can be read only if the object still exists. A
    // store that failed to load does not stop the start.
    if (!self || !attached || !m_context)
        co_return;
    // The settings' own store: opening another one here would race the start-up's.
    try {
        std::shared_ptr<PreferencesStore> preferences;
        if (m_context->preferences) {
            preferences = m_context->preferences();
        } else {
            auto open = m_env.preferences();
            preferences = co_await open;
            if (!self || !attached || !m_context)
                co_return;
        }
        m_preferences = preferences;
        // Must precede the refresh below, because probePass() asks breakerOpen() before it does
        // anything else.
        m_breaker.load(preferences.get());
    } catch (...) {
        // no stored breaker
    }
    refresh(QStringLiteral("app-open"));
}

// False while detached, so callers need no separate test of the context before asking.
bool NodeSelection::isIdle() const { return m_context && StartWatch::isIdle(m_context->status(), m_context->busy()); }

bool NodeSelection::breakerOpen() const { return m_breaker.isOpen(Clock::instance().now()); }

// This does not end the pass itself: m_pass stays set until runPass() has finished, and requests
// made until then still join it.
void NodeSelection::cancelPass()
{
    // A cancelled token is never reused: a later pass would queue nothing with it.
    if (const auto token = std::exchange(m_passToken, nullptr))
        token->cancel();
}

void NodeSelection::scheduleDebounced(const QString &reason)
{
    const QPointer<NodeSelection> self(this);
    m_debounce.start(kDebounce, [self, reason] {
        if (self)
            self->refresh(reason);
    });
}

void NodeSelection::refresh(const QString &reason, std::optional<Millis> maxAge)
{
    fireAndForget(requestPass(reason, std::nullopt, {}, maxAge), kLogTag);
}

QCoro::Task<void> NodeSelection::requestPass(QString reason, std::optional<QString> config,
                                             std::vector<TunnelEndpoint> firstNodes, std::optional<Millis> maxAge)
{
    if (m_pass)
        return m_pass->wait(); // the running pass; this request's own arguments are dropped
    Completion<void> pass;
    // Set before runPass() is called, since that may finish without suspending. Set afterwards,
    // m_pass would keep a finished pass and later requests would join it instead of probing. The
    // wait uses the local copy because the member may be empty again by then.
    m_pass = pass;
    fireAndForget(runPass(pass, std::move(reason), std::move(config), std::move(firstNodes), maxAge), kLogTag);
    return pass.wait();
}

QCoro::Task<void> NodeSelection::runPass(Completion<void> pass, QString reason, std::optional<QString> config,
                                         std::vector<TunnelEndpoint> firstNodes, std::optional<Millis> maxAge)
{
    QPointer<NodeSelection> self(this);
    const Epoch::Ticket current = m_passes.advance();
    try {
        auto run = probePass(std::move(reason), std::move(config), std::move(firstNodes), maxAge);
        co_await run;
    } catch (...) {
        // a pass that cannot run simply stops
    }
    if (self && current)
        m_pass.reset();
    // Completed after m_pass is cleared, so a waiter that resumes here can start a new pass. The
    // coroutine has its own copy, so waiters are released even when the selection is gone or the
    // pass threw.
    pass.complete();
}

QCoro::Task<void> NodeSelection::probePass(QString reason, std::optional<QString> config, std::vector<TunnelEndpoint> firstNodes,
                                           std::optional<Millis> maxAge)
{
    QPointer<NodeSelection> self(this);
    const Epoch::Ticket attached = m_contexts.ticket();
    if (!m_context || breakerOpen() || !isIdle() || m_backgrounded)
        co_return;
    if (!m_watch.statusEventSeen()) {
        if (!m_hostSaysStopped) {
            // Until a state change arrives, only the host knows whether a tunnel runs already.
            m_hostSaysStopped = false;
            // A query that throws leaves this value, so the pass then goes on as if no tunnel were
            // running.
            apphost::TunnelStatus state = apphost::TunnelStatus::Stopped;
            try {
                auto query = m_context->getQevStatus();
                const QString word = co_await query;
                state = apphost::tunnelStatusOf(word);
            } catch (...) {
            }
            if (!self)
                co_return;
            m_hostSaysStopped = state == apphost::TunnelStatus::Stopped || state == apphost::TunnelStatus::Invalid;
            if (!attached || !isIdle())
                co_return;
        }
        // If the host reports a tunnel, the pass ends here, unless a status event arrived during
        // the query; in that case the isIdle() test above has already judged the newer state.
        if (m_hostSaysStopped != true && !m_watch.statusEventSeen())
            co_return;
    }

    const bool given = config.has_value();
    const std::optional<QString> text = given ? config : m_context->config();
    if (!text || text->isEmpty())
        co_return;
    const std::optional<ParsedTunnelConfig> parsed = parseEncodedTunnelConfig(*text);
    if (!parsed || parsed->nodes.empty())
        co_return;
    // A configuration passed in by connectProbeRound() is not remembered. It would make
    // onConfigChanged() see a difference at its next signal although the stored text had not
    // changed.
    if (!given)
        m_lastProbedConfig = text;

    // Taken before the connectivity query, so that a network change during the wait makes the
    // ticket stale and the pass stops below.
    const Epoch::Ticket network = m_results.network();
    std::vector<ConnectionKind> kinds;
    try {
        if (!m_env.connectivity)
            m_env.connectivity = ConnectivityService::system();
        auto ask = m_env.connectivity->activeConnections();
        kinds = co_await ask;
    } catch (...) {
        // Without the list of connections a VPN in the path cannot be ruled out, so nothing is
        // probed.
        co_return;
    }
    if (!self || std::any_of(kinds.begin(), kinds.end(), isVpnKind) || !attached || !isIdle() || m_backgrounded || m_vpnInPath
        || !network)
        co_return;

    // cancelPass() empties the member, so a new token is made after a cancellation and an
    // uncancelled one is shared with the next pass. The local copy keeps this pass tied to its own
    // token.
    if (!m_passToken)
        m_passToken = CancelToken::create();
    const std::shared_ptr<CancelToken> token = m_passToken;

    // Holds pointers into firstNodes, entryNodes and parsed, which must therefore stay unchanged
    // in this coroutine until the probes are created. The first listing of a key wins: with A
    // requested, A and B in the entry group and A, B and C configured, A and B run in the
    // foreground and C in the background.
    std::vector<std::pair<const TunnelEndpoint *, bool>> listed;
    std::set<std::string> seen;
    const auto list = [&](const TunnelEndpoint &endpoint, bool foreground) {
        if (seen.insert(endpointKey(endpoint)).second)
            listed.emplace_back(&endpoint, foreground);
    };
    for (const TunnelEndpoint &node : firstNodes)
        list(node, true);
    const std::optional<QString> zone = m_context->zone();
    const std::string entry = zone && !zone->isEmpty() ? zone->toStdString() : std::string("auto");
    const std::vector<TunnelEndpoint> entryNodes = resolveGroupEndpoints(*parsed, entry);
    for (const TunnelEndpoint &node : entryNodes)
        list(node, true);
    for (const TunnelEndpoint &node : parsed->nodes)
        list(node, false);

    // A result 100 seconds old is measured again by an ordinary pass with its 60-second limit, but
    // skipped after a resume, where the limit is 450 seconds.
    const Millis age = maxAge.value_or(std::chrono::duration_cast<Millis>(NodeProbeResults::probeReuse));
    std::vector<QCoro::Task<void>> probes;
    for (const auto &[endpoint, foreground] : listed) {
        if (!m_results.needsProbe(endpointKey(*endpoint), age))
            continue;
        // Counted before probeOne() is called, because that task starts at once and lowers the
        // count itself when its outcome arrives.
        ++m_inFlight;
        probes.push_back(probeOne(*endpoint, foreground, token, network, attached));
    }
    if (!probes.empty())
        devLog(lcConnection(),
               kLogTag + QStringLiteral("probing %1/%2 nodes (%3)").arg(probes.size()).arg(listed.size()).arg(reason));
    auto everyProbe = all(std::move(probes));
    co_await everyProbe;
}

QCoro::Task<void> NodeSelection::probeOne(TunnelEndpoint endpoint, bool foreground, std::shared_ptr<CancelToken> token,
                                          Epoch::Ticket network, Epoch::Ticket attached)
{
    QPointer<NodeSelection> self(this);
    const std::string key = endpointKey(endpoint);
    // Copies the probe function and the endpoint instead of capturing `this`, so the queue can run
    // the body after the selection is gone.
    ProbeQueue::Body body = [probe = m_env.probe, endpoint](std::shared_ptr<ProbeAbortSignal> signal) {
        return timedProbe(probe, endpoint, std::move(signal));
    };
    auto run = m_env.queue->runAs<ProbeOutcome>(probeKey(endpoint), std::move(body), foreground, token);
    const std::optional<ProbeOutcome> outcome = co_await run;
    if (!self)
        co_return;
    // Lowered before the outcome is judged, so an aborted or empty outcome also leaves the count.
    --m_inFlight;
    record(key, outcome, network, token, attached);
}

void NodeSelection::record(const std::string &key, const std::optional<ProbeOutcome> &outcome, const Epoch::Ticket &network,
                           const std::shared_ptr<CancelToken> &token, const Epoch::Ticket &attached)
{
    if (!outcome)
        return;
    const std::optional<ProbeResult> result = NodeProbeResults::resultOf(*outcome);
    if (!result)
        return;
    // The network, the attachment or the tunnel moved on while the probe ran.
    if (token->cancelled() || !network || !attached || !m_context || !isIdle())
        return;
    // Stored before the listeners run, because enoughResults() reads the stored results.
    m_results.store(key, *result);
    // Iterates over a copy, since a listener that completes a probe round can lead to
    // removeResultListener() while this loop is running.
    const auto listeners = m_resultListeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

std::uint64_t NodeSelection::addResultListener(ResultListener listener)
{
    const std::uint64_t id = m_nextListener++;
    m_resultListeners.emplace_back(id, std::move(listener));
    return id;
}

// An id that is not in the list is ignored.
void NodeSelection::removeResultListener(std::uint64_t id)
{
    std::erase_if(m_resultListeners, [id](const auto &entry) { return entry.first == id; });
}

void NodeSelection::onConnectivityChanged(const std::vector<ConnectionKind> &kinds)
{
    const bool vpn = std::any_of(kinds.begin(), kinds.end(), isVpnKind);
    if (vpn != m_vpnInPath) {
        m_vpnInPath = vpn;
        // When the tunnel is not idle, the VPN may be the application's own, so only the flag
        // changes. When idle, another VPN has appeared, and results from the last five seconds may
        // have been measured through it.
        if (m_context && isIdle()) {
            if (vpn) {
                cancelPass();
                m_results.dropRecent();
            } else {
                scheduleDebounced(QStringLiteral("vpn-gone"));
            }
        }
    }
    std::set<ConnectionKind> physical;
    for (const ConnectionKind kind : kinds)
        if (!isVpnKind(kind))
            physical.insert(kind);
    // The first event only sets the baseline. A VPN joining an unchanged physical connection
    // leaves the sets equal, so the results survive; losing the last physical connection counts as
    // a change.
    const auto previous = std::exchange(m_lastConnectionTypes, physical);
    if (!previous || *previous == physical)
        return;
    // Makes the network ticket of running probes stale, so their outcomes cannot enter the new
    // network's results.
    m_results.nextGeneration();
    cancelPass();
    scheduleDebounced(QStringLiteral("network-changed"));
}

void NodeSelection::onConfigChanged()
{
    if (!m_context)
        return;
    const std::optional<QString> config = m_context->config();
    // The signal does not say what changed, so the text is compared to avoid a pass for unrelated
    // settings.
    if (config && !config->isEmpty() && config != m_lastProbedConfig)
        refresh(QStringLiteral("config-changed"));
}

void NodeSelection::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        m_backgrounded = true;
        cancelPass();
        m_debounce.cancel();
        break;
    case Qt::ApplicationActive:
        // Passing through Inactive alone does not set the flag, so a brief loss of focus causes no
        // pass on return.
        if (m_backgrounded) {
            m_backgrounded = false;
            refresh(QStringLiteral("app-resumed"), kResumedMaxAge);
        }
        break;
    case Qt::ApplicationInactive:
        break;
    }
}

void NodeSelection::onTunnelStatus()
{
    if (!m_context)
        return;
    const StartWatchEffects effects = m_watch.onStatus(m_context->status(), m_context->busy(), m_preferences.get());
    // A pass waiting in the debounce is dropped along with the running one. Becoming idle goes
    // through the debounce as well, and the pass checks isIdle() again when it starts, so a quick
    // reconnect is not disturbed by probes.
    if (effects.leftIdle) {
        cancelPass();
        m_debounce.cancel();
    }
    if (effects.dropRecentResults)
        m_results.dropRecent();
    if (effects.becameIdle)
        scheduleDebounced(QStringLiteral("tunnel-down"));
}

// Returns none so that a refusal can log, remember its reason and keep the delivered configuration
// in one statement.
std::optional<Json> NodeSelection::report(DecisionReport decision)
{
    devLog(lcConnection(), decision.logLine());
    m_lastReport = std::move(decision);
    return std::nullopt;
}

QCoro::Task<std::optional<Json>> NodeSelection::orderNodes(std::shared_ptr<const Json> config, std::optional<QString> zone)
{
    try {
        auto decide = decideAndOrder(std::move(config), std::move(zone));
        std::optional<Json> ordered = co_await decide;
        co_return ordered;
    } catch (...) {
        co_return report(DecisionReport{false, "error"});
    }
}

QCoro::Task<std::optional<Json>> NodeSelection::decideAndOrder(std::shared_ptr<const Json> config, std::optional<QString> zone)
{
    QPointer<NodeSelection> self(this);
    // These refusals come before takeStage(), so they leave the start watch untouched.
    if (!m_context)
        co_return report(DecisionReport{false, "not-attached"});
    if (breakerOpen())
        co_return report(DecisionReport{false, "breaker-open"});
    if (!config || !config->is_object())
        co_return report(DecisionReport{false, "unparseable"});
    const std::optional<ParsedTunnelConfig> parsed = parseTunnelConfig(*config);
    if (!parsed || parsed->nodes.empty())
        co_return report(DecisionReport{false, "no-nodes"});

    // Read once so that the stage, the VPN test and the probe round below judge the same state.
    const bool idle = isIdle();
    const int stage = m_watch.takeStage(idle);
    m_watch.recordDecision(stage, idle);
    DecisionReport out{false, "", stage, 0, 0, static_cast<int>(parsed->nodes.size())};
    if (m_watch.holdAfterFailedStart()) {
        out.reason = "retry-after-failed-start";
        co_return report(out);
    }
    // A VPN seen while the tunnel is not idle can be the application's own and does not prevent
    // ordering.
    if (m_vpnInPath && idle) {
        out.reason = "vpn-in-path";
        co_return report(out);
    }

    const std::string entry = zone && !zone->isEmpty() ? zone->toStdString() : std::string("auto");
    // Copied out of the context because isRestricted is used again after the probe round, when a
    // detach may have emptied m_context.
    const auto restricted = m_context->isCountryRestricted;
    const auto isRestricted = [restricted](const std::string &code) {
        return restricted && restricted(QString::fromStdString(code));
    };
    NodeDecisionOutcome decided = decideNodes(entry, isRestricted, stage, *parsed, m_results.fresh());
    // The round is tried only when idle, since probePass() refuses to probe otherwise. Its
    // candidates go first and in the foreground, and the decision is then made once more with the
    // same stage.
    if (decided.reason == "nothing-reachable" && idle) {
        const std::set<std::string> locked = lockedCountryGroups(*parsed, isRestricted);
        std::vector<TunnelEndpoint> candidates =
            resolveGroupEndpoints(*parsed, entry, [&locked](const std::string &tag) { return locked.contains(tag); });
        auto round = connectProbeRound(encodeTunnelConfig(*config), std::move(candidates));
        co_await round;
        // Returns directly, because report() would write to members of a destroyed object.
        if (!self)
            co_return std::nullopt;
        decided = decideNodes(entry, isRestricted, stage, *parsed, m_results.fresh());
    }
    if (!decided.decision.ok) {
        out.reason = decided.reason;
        co_return report(out);
    }
    UrltestReorder reordered = reorderUrltestGroups(*config, decided.decision);
    if (reordered.outcome == UrltestReorder::Outcome::Refused) {
        out.reason = "filter-declined";
        co_return report(out);
    }
    if (reordered.outcome == UrltestReorder::Outcome::Unchanged) {
        out.reason = "order-unchanged";
        co_return report(out);
    }
    // Reached only when a changed configuration is handed back, so the watch is not told of a
    // reordering that did not happen.
    m_watch.markReordered();
    out.reordered = true;
    out.reason = "ok";
    out.promoted = static_cast<int>(decided.decision.promoted.size());
    out.failedLast = static_cast<int>(decided.decision.failedLast.size());
    report(out);
    std::optional<Json> result(std::move(reordered.config));
    co_return result;
}

bool NodeSelection::enoughResults(const std::vector<TunnelEndpoint> &candidates) const
{
    const FreshProbeResults fresh = m_results.fresh();
    std::size_t reachable = 0;
    std::size_t known = 0;
    for (const TunnelEndpoint &node : candidates) {
        const auto it = fresh.find(endpointKey(node));
        if (it == fresh.end())
            continue;
        ++known;
        reachable += it->second.reachable ? 1 : 0;
    }
    // Of five candidates, three reachable ones are enough; of two, both are needed. If all five
    // have results the wait ends too, even with none reachable, as waiting longer would add
    // nothing.
    return reachable >= std::min<std::size_t>(3, candidates.size()) || known == candidates.size();
}

QCoro::Task<void> NodeSelection::endWhenPassEnds(QCoro::Task<void> pass, Completion<void> done)
{
    QPointer<NodeSelection> self(this);
    co_await pass;
    // If probes are still in flight when the pass ends, the round is left to the result listener
    // or the time limit.
    if (self && m_inFlight == 0)
        done.complete();
}

// Three events can end the wait: the limit, a result that makes enough, or the end of the pass.
// The limit of 500 ms does not cancel the pass, so later results are still stored for a following
// decision.
QCoro::Task<void> NodeSelection::connectProbeRound(std::optional<QString> config, std::vector<TunnelEndpoint> candidates)
{
    if (candidates.empty())
        co_return;
    QPointer<NodeSelection> self(this);
    Completion<void> done;
    ScopedTimer limit;
    limit.start(kConnectProbeRun, [done]() mutable { done.complete(); });
    // Registered before the pass is requested, as the pass starts at once and an early result
    // would otherwise go unnoticed.
    const auto listener = addResultListener([this, done, candidates]() mutable {
        if (enoughResults(candidates))
            done.complete();
    });
    // If a pass is already running, this joins it and the configuration and candidates given here
    // are not used by it; the listener still judges its results against these candidates.
    fireAndForget(endWhenPassEnds(requestPass(QStringLiteral("connect"), std::move(config), candidates), done), kLogTag);
    auto wait = done.wait();
    co_await wait;
    limit.cancel();
    if (self)
        removeResultListener(listener);
}

} // namespace tv
