// Smart node selection as the app root attaches it: its triggers and debounce, the probe passes
// over local listeners, freshness and reuse of results, the ordering handed to preparation, the
// stages and the watch of the start feeding the breaker, on the virtual clock.
#include <map>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "connection/config/config_helper.h"
#include "connection/nodes/node_selection.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/connection_test_kit.h"
#include "core/log.h"
#include "testkit/process_state.h"
#include "testkit/refusing_port.h"
#include "session/local_store.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

// A listener that accepts TCP and closes at once: a TLS handshake to it fails.
class ClosingServer : public QTcpServer {
public:
    // Listening without a port lets the system pick a free one, which tests read back through
    // `serverPort()`.
    ClosingServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several pending connections, so the loop takes them until
            // none is left. `deleteLater()` frees each socket from the event loop, not while its
            // server is still handing out connections.
            while (QTcpSocket *s = nextPendingConnection()) {
                s->abort();
                s->deleteLater();
            }
        });
    }
};

// With `tls` the node also gets a server name, so its probe has to go past the TCP connection;
// without it a plain "socks" node is reachable once TCP connects.
Json node(const std::string &tag, int port, bool tls = false)
{
    Json out{{"tag", tag}, {"type", tls ? "trojan" : "socks"}, {"server", "127.0.0.1"}, {"server_port", port}};
    if (tls)
        out["tls"] = Json{{"enabled", true}, {"server_name", "node.test"}};
    return out;
}

// "Proxy" over "auto" (a urltest over `autoMembers`), the nodes, and a direct outbound.
Json configOf(const std::vector<Json> &nodes, const std::vector<std::string> &autoMembers)
{
    Json outbounds = Json::array();
    // "Proxy" has "auto" as its only member, so the order of the nodes is decided inside "auto";
    // that is the list the tests read back with `autoMembers()`.
    outbounds.push_back(Json{{"tag", "Proxy"}, {"type", "selector"}, {"outbounds", Json::array({"auto"})}});
    outbounds.push_back(Json{{"tag", "auto"}, {"type", "urltest"}, {"outbounds", autoMembers}});
    for (const Json &n : nodes)
        outbounds.push_back(n);
    outbounds.push_back(Json{{"tag", "direct-out"}, {"type", "direct"}});
    return Json{{"outbounds", outbounds}};
}

// `count` TCP nodes n0.. on distinct ports (never connected: the gated probe answers).
Json gatedConfig(int count, int inAuto)
{
    // Distinct ports matter because nodes with the same endpoint share one probe. The first
    // `inAuto` nodes are the members of "auto": `gatedConfig(20, 8)` puts n0 to n7 there and
    // leaves n8 to n19 as outbounds outside the group.
    std::vector<Json> nodes;
    std::vector<std::string> members;
    for (int i = 0; i < count; ++i) {
        nodes.push_back(node("n" + std::to_string(i), 20000 + i));
        if (i < inAuto)
            members.push_back("n" + std::to_string(i));
    }
    return configOf(nodes, members);
}

// Returns the members in their stored order, since that order is what the tests compare, or an
// empty list if there is no outbound tagged "auto".
std::vector<std::string> autoMembers(const Json &config)
{
    for (const Json &o : config["outbounds"])
        if (o["tag"] == "auto")
            return o["outbounds"].get<std::vector<std::string>>();
    return {};
}

// Tests normally call `saveConfig()`, `makeSelection()` and `attach()`, then settle probes through
// `answer()` or real sockets. Saving after `attach()` instead exercises the trigger for a changed
// configuration. The stubs, preferences and queue belong to the fixture, so they outlive a
// selection that a test replaces.
class NodeSelectionTest : public ConnectionTest {
protected:
    void SetUp() override
    {
        ConnectionTest::SetUp();
        // The same in-memory preferences serve the store and each selection made by the test, so a
        // value written by one selection can be read by the next.
        prefs = std::shared_ptr<PreferencesStore>(PreferencesStore::openInMemory());
        LocalStore::Environment env;
        env.preferences = prefs;
        store = std::make_unique<LocalStore>(env);
        drain();
        resetProcessState();
    }
    void TearDown() override
    {
        // The selection holds raw pointers to the store and the provider from `attach()`, so it
        // has to go before the store and before the base class tears down.
        selection.reset();
        store.reset();
        resetProcessState();
        ConnectionTest::TearDown();
    }

    // The real probe, or with `gated` one that waits for the test to answer each endpoint.
    NodeSelection &makeSelection(bool gated = false)
    {
        // A second call replaces the selection but keeps the queue, preferences and connection
        // stubs, which is how a test plays a restart of the app. A reference returned earlier is
        // then dead.
        NodeSelection::Environment env;
        env.queue = &queue;
        env.connectivity = connectivity;
        env.connectionTypes = connectionTypes;
        env.preferences = [this]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> { return storeOf(prefs); };
        if (gated) {
            env.probe = [this](TunnelEndpoint endpoint, std::shared_ptr<ProbeAbortSignal> signal) {
                // The tag is recorded when the probe really starts, so nodes still waiting in the
                // queue are not in `probed`.
                probed.push_back(endpoint.tag);
                Completion<ProbeOutcome> gate;
                // The map and the probe share one completion. A later probe of the same tag
                // replaces the entry, so `answer()` settles the newest one.
                gates[endpoint.tag] = gate;
                // Without this a cancelled probe would wait for an answer that the test has no
                // reason to give, and would hold its queue slot.
                signal->onAbort([gate]() mutable { gate.complete(ProbeOutcome{{}, {}, QStringLiteral("aborted")}); });
                return gate.wait();
            };
        } else {
            env.probe = [this](TunnelEndpoint endpoint, std::shared_ptr<ProbeAbortSignal> signal) {
                probed.push_back(endpoint.tag);
                // Stays empty for an endpoint without a server name, so the probe is not handed an
                // empty string in its place.
                std::optional<QString> name;
                if (endpoint.serverName)
                    name = QString::fromStdString(*endpoint.serverName);
                return probeNodeEndpoint(QString::fromStdString(endpoint.server), endpoint.port, signal, endpoint.alpn, name);
            };
        }
        selection = std::make_unique<NodeSelection>(env);
        return *selection;
    }
    // A coroutine that takes the pointer by value, so its frame keeps the preferences alive
    // however late it is awaited.
    static QCoro::Task<std::shared_ptr<PreferencesStore>> storeOf(std::shared_ptr<PreferencesStore> p) { co_return p; }

    // Needs `makeSelection()` first. The provider is created here unless the test already made
    // one, and the closing `drain()` lets the first pass start before the test looks at it.
    void attach()
    {
        if (!provider)
            make();
        NodeSelectionContext context;
        context.connection = provider.get();
        context.localStore = store.get();
        // Tells the selection whether a tunnel is already up when it attaches; a test that wants
        // one sets the host's answer before `attach()`.
        context.statusQuery = [this] { return channel->getQevStatus(); };
        selection->attach(context);
        drain();
    }
    void saveConfig(const Json &config)
    {
        store->saveConnectionConfig(encodeTunnelConfig(config));
        drain();
    }
    void answer(const std::string &tag, ProbeOutcome outcome)
    {
        // `at()` throws if the tag was never probed, so a wrong expectation shows up here instead
        // of creating an unused gate.
        gates.at(tag).complete(outcome);
        drain();
    }
    // A reachable outcome carries only a latency and a failed one only an error text; tests rank
    // nodes by the former.
    static ProbeOutcome up(int ms) { return ProbeOutcome{ms, std::nullopt, std::nullopt}; }
    static ProbeOutcome down() { return ProbeOutcome{std::nullopt, std::nullopt, QStringLiteral("tcp_error")}; }
    // Real sockets: pump the loop (not the clock) until the pass is over.
    void waitForPass()
    {
        // Wall time is needed for the limit because the virtual clock stands still here. After 5 s
        // the loop just gives up, and the expectations that follow fail.
        QElapsedTimer t;
        t.start();
        while ((selection->passRunning() || selection->inFlight() > 0) && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        drain();
    }
    int probingLines() const
    {
        // Each pass that has something to probe logs one such line, so the count tells how many
        // passes were started, whatever their reason.
        int n = 0;
        for (const LogRecord &r : log.records())
            n += r.message.startsWith(QStringLiteral("NodeSelection: probing ")) ? 1 : 0;
        return n;
    }
    // Runs one decision to its end and returns its report. `out` is written only when a reordered
    // configuration came back, so a caller can pass a marker value and see that it was left alone.
    std::optional<DecisionReport> order(const Json &config, std::optional<QString> zone = std::nullopt, Json *out = nullptr)
    {
        auto task = selection->orderNodes(std::make_shared<const Json>(config), zone);
        // The outer optional says whether the task has finished, the inner one whether it gave a
        // new configuration or left the delivered order.
        std::optional<std::optional<Json>> result;
        fireAndForget(keep(std::move(task), &result), QStringLiteral("[test] "));
        drain();
        // Up to ten steps of 100 ms give 1 s of virtual time, enough for the 0.5 s that a decision
        // may wait for its own probes. A decision that is ready at once moves the clock by
        // nothing.
        for (int i = 0; i < 10 && !result; ++i)
            advance(100ms);
        EXPECT_TRUE(result);
        if (out && result && *result)
            *out = **result;
        return selection->lastReport();
    }
    // The value is stored only after the await, so an empty `into` means still pending. The target
    // has to outlive the task.
    static QCoro::Task<void> keep(QCoro::Task<std::optional<Json>> task, std::optional<std::optional<Json>> *into)
    {
        std::optional<Json> value = co_await task;
        *into = std::move(value);
    }
    static QCoro::Task<void> keepText(QCoro::Task<QString> task, std::optional<QString> *into)
    {
        QString value = co_await task;
        *into = std::move(value);
    }
    // Starts the tunnel with this configuration. A test calls `order()` first when the start
    // should be watched, since the watch belongs to a recent decision.
    void toggleWith(const Json &config)
    {
        fireAndForget(provider->toggle(nullptr, encodeTunnelConfig(config)), QStringLiteral("[test] "));
        drain();
    }

    LogCapture log;
    ProbeQueue queue;
    std::shared_ptr<StubConnectivity> connectivity = std::make_shared<StubConnectivity>();
    std::shared_ptr<FakeConnectionTypes> connectionTypes = std::make_shared<FakeConnectionTypes>();
    std::shared_ptr<PreferencesStore> prefs;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<NodeSelection> selection;
    // Tags in the order their probes started, added up over passes and over replaced selections
    // until a test clears them.
    std::vector<std::string> probed;
    std::map<std::string, Completion<ProbeOutcome>> gates;
};

TEST_F(NodeSelectionTest, AppOpenPassProbesLocalListenersOnceEachAndKeepsTheirOutcomes)
{
    // Nobody takes connections from this server, but it does not close them either, so a TCP probe
    // succeeds.
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost));
    ClosingServer closing;
    RefusingPort gone;
    const int closedPort = gone.port();
    // Five nodes give four endpoints: "same" falls together with "reachable", while "tls-fails"
    // and "outside" use one port but stay apart because only one of them speaks TLS.
    const Json config = configOf({node("reachable", open.serverPort()), node("same", open.serverPort()),
                                  node("tls-fails", closing.serverPort(), true), node("closed", closedPort),
                                  node("outside", closing.serverPort())},
                                 {"reachable", "same", "tls-fails", "closed"});
    saveConfig(config);
    makeSelection();
    attach();
    waitForPass();

    // "same" shares its endpoint with "reachable"; "outside" is probed in the background.
    EXPECT_TRUE(log.contains(QStringLiteral("NodeSelection: probing 4/4 nodes (app-open)")));
    EXPECT_EQ(probed.size(), 4u);
    const auto parsed = parseTunnelConfig(config);
    const FreshProbeResults fresh = selection->freshResults();
    // `at()` throws for a missing key, so each lookup also checks that the endpoint has a fresh
    // result at all.
    const auto resultOf = [&](const char *tag) { return fresh.at(endpointKey(*parsed->node(tag))); };
    EXPECT_TRUE(resultOf("reachable").reachable);
    EXPECT_EQ(resultOf("reachable").latencyMs, 0); // virtual time did not move
    EXPECT_FALSE(resultOf("tls-fails").reachable);
    EXPECT_FALSE(resultOf("closed").reachable);
    EXPECT_TRUE(resultOf("outside").reachable); // TCP only: the accept is enough
    EXPECT_EQ(selection->lastProbedConfig(), encodeTunnelConfig(config));

    // Within the reuse time nothing is probed again and nothing is logged.
    log.clear();
    // The reuse time ends at exactly 60 s: at 59 s the refresh does nothing, and one second later
    // all four endpoints are probed again, which makes 4 + 4 = 8. Failed results are reused in the
    // same way as good ones.
    advance(59s);
    selection->refresh(QStringLiteral("again"));
    waitForPass();
    EXPECT_EQ(probed.size(), 4u);
    EXPECT_EQ(probingLines(), 0);
    advance(1s);
    selection->refresh(QStringLiteral("again"));
    waitForPass();
    EXPECT_EQ(probed.size(), 8u);
}

TEST_F(NodeSelectionTest, EntryGroupNodesGoForegroundAndTheRestBackground)
{
    saveConfig(gatedConfig(20, 8));
    makeSelection(true);
    attach();
    EXPECT_TRUE(log.contains(QStringLiteral("NodeSelection: probing 20/20 nodes (app-open)")));
    // The first six entry nodes run; two wait in front of the twelve background ones.
    EXPECT_EQ(queue.running(), 6);
    // Eight of the twenty nodes are in "auto": 6 run and 2 wait as foreground, and the other 12
    // wait as background. `inFlight()` counts waiting probes too, hence 20.
    EXPECT_EQ(queue.runningForeground(), 6);
    EXPECT_EQ(queue.waitingForeground(), 2u);
    EXPECT_EQ(queue.waitingBackground(), 12u);
    EXPECT_EQ(selection->inFlight(), 20);
    // A second trigger joins the running pass.
    selection->refresh(QStringLiteral("config-changed"));
    drain();
    EXPECT_EQ(probingLines(), 1);
    while (!gates.empty()) {
        Completion<ProbeOutcome> gate = gates.begin()->second;
        // The gate is taken out before it is completed, because completing it frees a slot and the
        // next probe then adds its own gate to the map. The loop ends once no probe is left to
        // start.
        gates.erase(gates.begin());
        gate.complete(up(30));
        drain();
    }
    EXPECT_EQ(selection->inFlight(), 0);
    EXPECT_FALSE(selection->passRunning());
    EXPECT_EQ(selection->freshResults().size(), 20u);
}

TEST_F(NodeSelectionTest, StartedTunnelAtOpenHoldsPassesUntilItGoesDown)
{
    // Has to be set before `attach()`, which asks for the status; with "STARTED" the pass at app
    // open is held back.
    host.answer(kCore, "getQevStatus", "STARTED");
    saveConfig(gatedConfig(2, 2));
    makeSelection(true);
    attach();
    EXPECT_TRUE(probed.empty());
    push("STOPPING");
    push("STOPPED");
    // The pass comes 1.5 s after the tunnel went down: 1499 ms is still too early, one more
    // millisecond starts it.
    advance(1499ms);
    EXPECT_TRUE(probed.empty());
    advance(1ms);
    EXPECT_EQ(probed.size(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("(tunnel-down)")));
}

TEST_F(NodeSelectionTest, NetworkAndVpnChangesAreDebouncedIntoOnePass)
{
    saveConfig(gatedConfig(2, 2));
    makeSelection(true);
    attach();
    // Ends the pass from app open, so the counts below start from two probes and later triggers
    // cannot simply join it.
    answer("n0", up(10));
    answer("n1", up(20));
    connectionTypes->push({ConnectionKind::wifi}); // the first report only sets the types
    drain();
    EXPECT_EQ(selection->generation(), 0);

    // Wi-Fi to Ethernet: a new generation without results; bursts collapse into one pass.
    connectionTypes->push({ConnectionKind::ethernet});
    EXPECT_EQ(selection->generation(), 1);
    EXPECT_TRUE(selection->freshResults().empty());
    advance(1000ms);
    // This change restarts the wait. Had the first one kept its timer, the pass would have run at
    // 1500 ms; instead nothing has happened at 1000 + 1499 ms, and it runs at 2500 ms.
    connectionTypes->push({ConnectionKind::ethernet, ConnectionKind::wifi});
    advance(1499ms);
    EXPECT_EQ(probed.size(), 2u);
    advance(1ms);
    EXPECT_EQ(probed.size(), 4u);
    EXPECT_TRUE(log.contains(QStringLiteral("probing 2/2 nodes (network-changed)")));

    // A VPN coming up cancels the pass and keeps no fresh result; its going away probes again.
    answer("n0", up(10));
    connectionTypes->push({ConnectionKind::ethernet, ConnectionKind::wifi, ConnectionKind::vpn});
    EXPECT_FALSE(selection->passRunning());
    EXPECT_TRUE(selection->freshResults().empty());
    EXPECT_EQ(selection->generation(), 2);
    connectionTypes->push({ConnectionKind::ethernet, ConnectionKind::wifi});
    advance(1500ms);
    EXPECT_TRUE(log.contains(QStringLiteral("probing 2/2 nodes (vpn-gone)")));
}

TEST_F(NodeSelectionTest, NewStoredConfigurationProbesAtOnceOnlyOnce)
{
    makeSelection(true);
    attach();
    EXPECT_TRUE(probed.empty()); // nothing stored yet
    // No time is advanced after this: unlike a network change, a new configuration is probed
    // without the 1.5 s wait.
    saveConfig(gatedConfig(3, 3));
    EXPECT_EQ(probed.size(), 3u);
    EXPECT_TRUE(log.contains(QStringLiteral("(config-changed)")));
    // Finishes the pass, because a second trigger would otherwise join the running one and the
    // count of log lines could not reveal it.
    for (const char *tag : {"n0", "n1", "n2"})
        answer(tag, down());
    store->setSelectedZone(QStringLiteral("JP")); // another setting: same configuration
    drain();
    EXPECT_EQ(probingLines(), 1);
}

TEST_F(NodeSelectionTest, HidingCancelsThePassAndResumingReprobesOnlyOldResults)
{
    saveConfig(gatedConfig(2, 2));
    makeSelection(true);
    attach();
    answer("n0", up(10));
    // The abort settles n1's gate, but an aborted probe leaves no result, so n1 counts as unprobed
    // at the next resume.
    selection->didChangeAppLifecycleState(Qt::ApplicationHidden);
    drain();
    EXPECT_FALSE(selection->passRunning());
    EXPECT_EQ(selection->freshResults().size(), 1u); // n1 was abandoned

    // A resume accepts older results than the 60 s of an ordinary refresh: n0 is kept at 300 s,
    // and only n1, which has no result, is probed.
    advance(300s);
    selection->didChangeAppLifecycleState(Qt::ApplicationActive);
    drain();
    EXPECT_EQ(probed, (std::vector<std::string>{"n0", "n1", "n1"})); // n0 is 300 s old: kept
    EXPECT_TRUE(log.contains(QStringLiteral("probing 1/2 nodes (app-resumed)")));
    answer("n1", up(5));

    // By now n1's result is 200 s old and stays, so the fourth probe is n0 alone. Being suspended
    // and coming back counts as a resume just like being hidden.
    advance(200s); // n0 is now 500 s old
    selection->didChangeAppLifecycleState(Qt::ApplicationSuspended);
    selection->didChangeAppLifecycleState(Qt::ApplicationActive);
    drain();
    EXPECT_EQ(probed.size(), 4u);
    EXPECT_EQ(probed.back(), "n0");
}

TEST_F(NodeSelectionTest, PreparationGetsTheOrderOfTheProbedNodes)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost));
    RefusingPort gone;
    const int closedPort = gone.port();
    // "same-endpoint" is not in "auto" and gets no probe of its own; it takes over the failure of
    // "dead" because both use the closed port.
    const Json config = configOf({node("dead", closedPort), node("same-endpoint", closedPort), node("alive", open.serverPort())},
                                 {"dead", "alive"});
    saveConfig(config);
    makeSelection();
    attach();
    waitForPass();

    // The empty deleter makes this a pointer that does not own: the fixture's `unique_ptr` still
    // destroys the selection, so a real deleter would free it twice.
    ConfigHelper::instance().setNodeOrdering(std::shared_ptr<NodeOrdering>(selection.get(), [](NodeOrdering *) {}));
    auto prepare = ConfigHelper::instance().prepareConnectionConfig(encodeTunnelConfig(config), false, std::nullopt);
    std::optional<QString> prepared;
    fireAndForget(keepText(std::move(prepare), &prepared), QStringLiteral("[test] "));
    for (int i = 0; i < 50 && !prepared; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(prepared);
    // The log counts over all three nodes: "alive" is promoted, while "dead" and "same-endpoint"
    // make `failed-last=2`, although only "dead" is moved within "auto".
    EXPECT_EQ(autoMembers(decodeTunnelConfig(*prepared)), (std::vector<std::string>{"alive", "dead"}));
    EXPECT_TRUE(log.contains(
        QStringLiteral("NodeSelection: connect: reordered=true reason=ok stage=0 promoted=1 failed-last=2 nodes=3")));
}

TEST_F(NodeSelectionTest, RefusalsKeepTheDeliveredOrder)
{
    const Json config = gatedConfig(3, 3);
    makeSelection(true);
    // Asked before `attach()`, so the answer is a refusal with a report and not a failure; no node
    // is counted yet.
    EXPECT_EQ(order(config)->text(), "reordered=false reason=not-attached stage=0 promoted=0 failed-last=0 nodes=0");
    attach();
    struct Case {
        Json config;
        std::optional<QString> zone;
        const char *report;
    };
    // The refusals come at different depths. The first two end before there are nodes to count,
    // while "XX" names no group in a configuration whose 3 nodes were already read.
    const Case cases[] = {
        {Json::array({1}), std::nullopt, "reordered=false reason=unparseable stage=0 promoted=0 failed-last=0 nodes=0"},
        {configOf({}, {}), std::nullopt, "reordered=false reason=no-nodes stage=0 promoted=0 failed-last=0 nodes=0"},
        {config, QStringLiteral("XX"), "reordered=false reason=entry-not-a-group stage=0 promoted=0 failed-last=0 nodes=3"},
    };
    for (const Case &c : cases) {
        Json out = Json::object();
        EXPECT_EQ(order(c.config, c.zone, &out)->text(), c.report);
        EXPECT_EQ(out, Json::object()); // none: the input stands
    }
    // A connection of kind `other` beside Wi-Fi is refused with the same reason as a VPN, even
    // though no `vpn` kind is reported.
    connectionTypes->push({ConnectionKind::wifi, ConnectionKind::other});
    EXPECT_EQ(order(config)->text(), "reordered=false reason=vpn-in-path stage=0 promoted=0 failed-last=0 nodes=3");
}

TEST_F(NodeSelectionTest, AFailureInsideTheDecisionIsReportedAsError)
{
    // "auto" is empty here and the nodes sit in the group "JP", so the decision for that zone has
    // a valid entry group and gets as far as the country check.
    Json config = gatedConfig(2, 0);
    config["outbounds"].push_back(Json{{"tag", "JP"}, {"type", "urltest"}, {"outbounds", Json::array({"n0", "n1"})}});
    makeSelection(true);
    // The context is built from an empty one and given a check that throws. The exception must not
    // leave `orderNodes()`: the caller gets no configuration and keeps the delivered order.
    NodeSelection::Context context = NodeSelection::contextOf(NodeSelectionContext{});
    context.isCountryRestricted = [](const QString &) -> bool { throw std::runtime_error("boom"); };
    selection->attachContext(context);
    drain();
    Json out = Json::object();
    EXPECT_EQ(order(config, QStringLiteral("JP"), &out)->reason, "error");
    EXPECT_EQ(out, Json::object());
}

TEST_F(NodeSelectionTest, ConnectProbeRunWaitsAtMostHalfASecond)
{
    const Json config = gatedConfig(4, 4);
    makeSelection(true);
    attach(); // nothing stored: no pass yet

    // Three reachable candidates end the run at once.
    auto task = selection->orderNodes(std::make_shared<const Json>(config), std::nullopt);
    std::optional<std::optional<Json>> result;
    fireAndForget(keep(std::move(task), &result), QStringLiteral("[test] "));
    drain();
    EXPECT_TRUE(log.contains(QStringLiteral("probing 4/4 nodes (connect)")));
    answer("n3", up(10));
    answer("n2", up(20));
    // Two reachable nodes are not enough. The third ends the run without any time passing, and n0,
    // still unanswered, goes behind the three sorted by 10, 20 and 30 ms.
    EXPECT_FALSE(result);
    answer("n1", up(30));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(autoMembers(**result), (std::vector<std::string>{"n3", "n2", "n1", "n0"}));

    // Nothing answering: the decision is taken again after 0.5 s.
    answer("n0", up(1));
    // The first report only sets the types; the second is a change and discards the results, so
    // the next decision has to probe again.
    connectionTypes->push({ConnectionKind::wifi});
    connectionTypes->push({ConnectionKind::ethernet}); // no fresh results left
    result.reset();
    auto again = selection->orderNodes(std::make_shared<const Json>(config), std::nullopt);
    fireAndForget(keep(std::move(again), &result), QStringLiteral("[test] "));
    advance(499ms);
    EXPECT_FALSE(result);
    advance(1ms);
    // The task has finished but holds no configuration, so the delivered order stands.
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(selection->lastReport()->reason, "nothing-reachable");
}

TEST_F(NodeSelectionTest, FailedReorderedStartsOpenTheBreakerWhichSurvivesARestart)
{
    const Json config = gatedConfig(2, 2);
    saveConfig(config);
    makeSelection(true);
    attach();
    answer("n0", down());
    answer("n1", up(40));

    // A reordered start that reaches "STARTING" and falls back: one hard failure.
    EXPECT_EQ(order(config)->reason, "ok");
    toggleWith(config);
    EXPECT_TRUE(selection->watching());
    push("STARTING");
    push("STOPPED");
    EXPECT_EQ(selection->breaker().hardFailures(), 1);

    // Within 120 s the delivered order is kept; that start counts nothing, and coming up sets stage 2.
    advance(10s);
    // Only 10 s after the failure the original order gets its turn. Its success leaves the hard
    // failure at 1, so one more is enough to open the breaker.
    EXPECT_EQ(order(config)->reason, "retry-after-failed-start");
    toggleWith(config);
    push("STARTING");
    push("STARTED");
    EXPECT_EQ(selection->stage(), 2);
    EXPECT_EQ(selection->breaker().hardFailures(), 1);
    fireAndForget(provider->toggle(nullptr, QString()), QStringLiteral("[test] "));
    push("STOPPING");
    push("STOPPED");

    // The second hard failure opens the breaker for 24 h and stores its end.
    EXPECT_EQ(order(config)->reason, "ok"); // stage 2: only the failed node moves
    toggleWith(config);
    push("STARTING");
    push("STOPPED");
    ASSERT_TRUE(selection->breakerOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("NodeSelection: breaker open: node selection off until ")));
    const auto stored = prefs->getInt(prefkeys::nodeSelectionBreakerUntilMs);
    ASSERT_TRUE(stored);
    // The stored value is an absolute time, now plus 86,400,000 ms, so the pause keeps running
    // while the app is closed.
    EXPECT_EQ(*stored, clock.now().millisSinceEpoch() + 24 * 3600 * 1000);

    // A restart of the app reads it back: no probing, no reordering.
    makeSelection(true);
    // The list still holds the probes of the first selection; it has to be empty for the check
    // that the new one starts none.
    probed.clear();
    attach();
    // Longer than the 1.5 s debounce, so a delayed pass would have shown up too.
    advance(2s);
    EXPECT_TRUE(selection->breakerOpen());
    EXPECT_TRUE(probed.empty());
    EXPECT_EQ(order(config)->reason, "breaker-open");
    advance(24h);
    EXPECT_FALSE(selection->breakerOpen());
}

TEST_F(NodeSelectionTest, SoftFailuresNeedThreeAndAStaleDecisionStartsNoWatch)
{
    const Json config = gatedConfig(2, 2);
    saveConfig(config);
    makeSelection(true);
    attach();
    answer("n0", down());
    answer("n1", up(40));
    for (int round = 1; round <= 3; ++round) {
        // No probe is answered after the first two, so the results are about 121, 242 and 363 s
        // old in the three rounds. That is past the 60 s of reuse by a refresh, yet still good for
        // ordering.
        advance(121s); // past the retry window of the previous failure
        EXPECT_EQ(order(config)->reason, "ok") << round;
        toggleWith(config);
        push(round % 2 ? "INVALID" : "STOPPED"); // back to idle without ever "STARTING"
        // The count runs 1, 2, 0: the third soft failure opens the breaker and the counter starts
        // over.
        EXPECT_EQ(selection->breaker().softFailures(), round % 3) << round;
        EXPECT_EQ(selection->breakerOpen(), round == 3) << round;
    }

    // After the breaker, a decision older than 60 s when the start begins is not watched.
    advance(24h);
    EXPECT_EQ(order(config)->reason, "nothing-reachable"); // the old results have aged out
    advance(61s);
    toggleWith(config);
    EXPECT_FALSE(selection->watching());
}

} // namespace
} // namespace tv::test
