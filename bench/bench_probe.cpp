// The probe queue with thousands of probes and a cancel in the middle, a pass over unreachable
// nodes on virtual time, and the node decision with the reorder over thousands of candidates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "connection/nodes/node_decide.h"
#include "connection/nodes/node_selection.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/nodes/probe_queue.h"
#include "connection/config/tunnel_config_view.h"
#include "connection/nodes/urltest_reorder.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/json.h"

namespace {

using namespace std::chrono_literals;

// Turns a probe's task into one without a value, the form fireAndForget is given here. The task is
// taken by value, so the coroutine's frame owns it until it has finished.
QCoro::Task<void> drop(QCoro::Task<tv::ProbeQueue::Value> task) { co_await task; }

// Makes a probe body that ends only when its gate is completed, by the benchmark or by the abort
// signal. Copies of a gate have to share one state: the benchmark completes its own copy and the
// body waits on another.
tv::ProbeQueue::Body gated(tv::Completion<tv::ProbeQueue::Value> gate)
{
    return [gate](std::shared_ptr<tv::ProbeAbortSignal> signal) mutable -> QCoro::Task<tv::ProbeQueue::Value> {
        // Registered before the wait begins, so an abort can wake the body. The empty value tells
        // an aborted probe from one completed with a number.
        signal->onAbort([gate]() mutable { gate.complete(std::nullopt); });
        auto wait = gate.wait();
        tv::ProbeQueue::Value value = co_await wait;
        co_return value;
    };
}

// n probes queued, a quarter of them done, then one token cancels the second half.
void BM_ProbeQueueCancelInTheMiddle(benchmark::State &state)
{
    const int n = int(state.range(0));
    // This clock is never advanced here, so no probe ends at its time limit: only the gates and
    // the cancel end them.
    tv::VirtualClock clock;
    tv::Clock::setInstance(&clock);
    for (auto _ : state) {
        // A fresh queue, tokens and gates for each iteration, as a cancelled token and completed
        // gates cannot serve a second round.
        tv::ProbeQueue queue;
        auto first = tv::CancelToken::create();
        auto second = tv::CancelToken::create();
        std::vector<tv::Completion<tv::ProbeQueue::Value>> gates(n);
        for (int i = 0; i < n; ++i) {
            // Each probe has a key of its own, so no two of them ask for the same node. With n =
            // 1000, probes 0 to 499 hold the first token and 500 to 999 the second.
            tv::fireAndForget(
                drop(queue.run("node|" + std::to_string(i), gated(gates[i]), i % 3 == 0, i < n / 2 ? first : second)),
                "[bench] ");
        }
        // With n = 1000, gates 0 to 249 are completed here; these probes all hold the first token,
        // so the cancel that follows finds its own half still unfinished.
        for (int i = 0; i < n / 4; ++i)
            gates[i].complete(std::any(i));
        second->cancel();
        // Lets the second quarter finish with values. The loop also runs over the cancelled half,
        // so a gate that an abort has already completed may be completed again.
        for (int i = n / 4; i < n; ++i)
            gates[i].complete(std::any(i));
        // A probe still running would mean that the iteration timed only part of the work.
        if (queue.running() != 0)
            state.SkipWithError("probes left running");
    }
    // The clock is a local variable, so it must be taken out of the global slot before the
    // function returns.
    tv::Clock::setInstance(nullptr);
    state.SetComplexityN(n);
}
BENCHMARK(BM_ProbeQueueCancelInTheMiddle)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// 60 probes that never answer: each ends at the task limit, six at a time.
void BM_UnreachablePassOnVirtualTime(benchmark::State &state)
{
    const int nodes = 60;
    // Overwritten by each iteration, so the counter shows the last one.
    double virtualSeconds = 0;
    for (auto _ : state) {
        tv::VirtualClock clock;
        // Installed before the queue is made and removed after the inner block has destroyed it,
        // so the queue never outlives its clock.
        tv::Clock::setInstance(&clock);
        {
            tv::ProbeQueue queue;
            auto token = tv::CancelToken::create();
            // Nothing in this benchmark completes these gates directly; a probe that has started
            // can end only through its abort signal.
            std::vector<tv::Completion<tv::ProbeQueue::Value>> gates(nodes);
            for (int i = 0; i < nodes; ++i)
                tv::fireAndForget(drop(queue.run("node|" + std::to_string(i), gated(gates[i]), i < 8, token)), "[bench] ");
            const auto began = clock.monotonic();
            // Small steps let the probes that take over freed places start close to the moment
            // they were freed, with their own limit counted from there. The loop ends only because
            // the queue ends probes by this clock.
            while (queue.running() > 0)
                clock.advance(100ms);
            virtualSeconds = std::chrono::duration<double>(clock.monotonic() - began).count();
        }
        tv::Clock::setInstance(nullptr);
    }
    // 60 nodes at six a time make 10 rounds; at 12 seconds each that is 120 seconds, and the tenth
    // on top gives 132.
    const double bound = 1.1 * std::ceil(nodes / 6.0) * 12.0;
    state.counters["virtual_s"] = virtualSeconds;
    state.counters["bound_s"] = bound;
    if (virtualSeconds > bound)
        state.SkipWithError("the pass took longer than its bound");
}
BENCHMARK(BM_UnreachablePassOnVirtualTime)->Unit(benchmark::kMillisecond);

std::string configText(int n)
{
    // As in the other generated configuration, nodes end in a comma and tags do not, so the direct
    // outbound must stay last.
    std::string nodes, tags;
    for (int i = 0; i < n; ++i) {
        const std::string tag = "node-" + std::to_string(i);
        nodes += R"({"type":"trojan","tag":")" + tag + R"(","server":"n)" + std::to_string(i)
            + R"(.example.net","server_port":443,"password":"x","tls":{"enabled":true,"server_name":"n)" + std::to_string(i)
            + R"(.example.net","alpn":["h2"]}},)";
        tags += (i ? ",\"" : "\"") + tag + "\"";
    }
    return R"({"outbounds":[{"type":"selector","tag":"Proxy","outbounds":["auto"]},{"type":"urltest","tag":"auto","outbounds":[)"
        + tags + "]}," + nodes + R"({"type":"direct","tag":"direct-out"}]})";
}

void BM_DecideAndReorder(benchmark::State &state)
{
    const int n = int(state.range(0));
    const tv::Json config = tv::Json::parse(configText(n));
    const auto parsed = tv::parseTunnelConfig(config);
    tv::FreshProbeResults results;
    // Latencies are 20 + (i * 37) % 300, from 20 to 317, and do not follow the document's order:
    // node 3 gets 131, node 9 gets 53. Nodes with i % 3 == 1 have failed, and those with i % 3 ==
    // 2 get no entry at all.
    for (int i = 0; i < n; ++i) {
        const auto &node = parsed->nodes[i];
        if (i % 3 == 0)
            results[tv::endpointKey(node)] = tv::ProbeResult{true, 20 + (i * 37) % 300};
        else if (i % 3 == 1)
            results[tv::endpointKey(node)] = tv::ProbeResult{false, std::nullopt};
    }
    for (auto _ : state) {
        // Both the decision and the reorder are timed; parsing the document is not.
        const auto decided = tv::decideNodes("auto", {}, 0, *parsed, results);
        benchmark::DoNotOptimize(tv::reorderUrltestGroups(config, decided.decision));
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_DecideAndReorder)->Arg(1000)->Arg(5000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

// Gives the selection a fixed connection, so the result does not depend on the network of the
// machine that runs the benchmark.
class OnWifi : public tv::ConnectivityService {
public:
    QCoro::Task<std::vector<tv::ConnectionKind>> activeConnections() override
    {
        std::vector<tv::ConnectionKind> kinds{tv::ConnectionKind::wifi};
        co_return kinds;
    }
    QCoro::Task<QStringList> lookupHost(QString) override
    {
        QStringList none;
        co_return none;
    }
};

// Drops the listener and returns an empty handle, so no connection change can interrupt or restart
// a pass.
class NoChanges : public tv::ConnectionTypeStream {
public:
    std::shared_ptr<void> subscribe(Listener) override { return nullptr; }
};

// A node that never answers: the probe ends only at its abort.
QCoro::Task<tv::ProbeOutcome> silentNode(tv::TunnelEndpoint, std::shared_ptr<tv::ProbeAbortSignal> signal)
{
    tv::Completion<tv::ProbeOutcome> gate;
    // The lambda's copy of the gate shares its state with the local one, so completing it wakes
    // the wait below.
    signal->onAbort([gate]() mutable { gate.complete(tv::ProbeOutcome{{}, {}, QStringLiteral("aborted")}); });
    auto wait = gate.wait();
    tv::ProbeOutcome outcome = co_await wait;
    co_return outcome;
}

// Every third node reachable, every third refusing, the rest unknown (aborted).
// Each answers from the event loop, as a real probe does.
QCoro::Task<tv::ProbeOutcome> mixedNode(tv::TunnelEndpoint endpoint, std::shared_ptr<tv::ProbeAbortSignal>)
{
    tv::Completion<void> tick;
    // The zero timer fires only once events are processed, so the caller has to run the event
    // loop; advancing the virtual clock alone would not finish this probe.
    QTimer::singleShot(0, [tick]() mutable { tick.complete(); });
    auto wait = tick.wait();
    co_await wait;
    // The node's position picks its outcome, with the same split and latency formula as in
    // BM_DecideAndReorder.
    const int i = endpoint.position;
    tv::ProbeOutcome outcome;
    if (i % 3 == 0)
        outcome.latencyMs = 20 + (i * 37) % 300;
    else
        outcome.error = i % 3 == 1 ? QStringLiteral("tcp_error") : QStringLiteral("aborted");
    co_return outcome;
}

// These three coroutines never suspend, so whoever awaits them carries on without a turn of the
// event loop.
QCoro::Task<QString> hostStopped() { co_return tv::apphost::wireText(tv::apphost::TunnelStatus::Stopped); }
QCoro::Task<void> ready() { co_return; }
QCoro::Task<std::shared_ptr<tv::PreferencesStore>> noPreferences()
{
    std::shared_ptr<tv::PreferencesStore> none;
    co_return none;
}

// A stopped, idle app with no zone and no restricted country. The status callback and getQevStatus
// must agree on Stopped. The configuration is captured by value, as the callbacks outlive this
// call.
tv::NodeSelection::Context idleContext(QString encoded)
{
    tv::NodeSelection::Context context;
    context.status = [] { return tv::apphost::TunnelStatus::Stopped; };
    context.busy = [] { return false; };
    context.config = [encoded]() -> std::optional<QString> { return encoded; };
    context.zone = []() -> std::optional<QString> { return std::nullopt; };
    context.storeReady = &ready;
    context.isCountryRestricted = [](const QString &) { return false; };
    context.getQevStatus = &hostStopped;
    return context;
}

// Only the queue's address is kept, so the queue has to outlive the selection. Both callers
// declare the queue first, which destroys it last.
tv::NodeSelection::Environment benchEnvironment(tv::ProbeQueue &queue, tv::NodeSelection::Probe probe)
{
    tv::NodeSelection::Environment env;
    env.queue = &queue;
    env.probe = std::move(probe);
    env.connectivity = std::make_shared<OnWifi>();
    env.connectionTypes = std::make_shared<NoChanges>();
    env.preferences = &noPreferences;
    return env;
}

// The "app-open" pass of the node selection over 60 nodes that never answer.
void BM_UnreachablePassThroughNodeSelection(benchmark::State &state)
{
    const int nodes = 60;
    const QString encoded = tv::encodeTunnelConfig(tv::Json::parse(configText(nodes)));
    double virtualSeconds = 0;
    for (auto _ : state) {
        tv::VirtualClock clock;
        tv::Clock::setInstance(&clock);
        {
            tv::ProbeQueue queue;
            tv::NodeSelection selection(benchEnvironment(queue, &silentNode));
            // Read before the context is attached, since attaching it is what sets the pass going.
            const auto began = clock.monotonic();
            selection.attachContext(idleContext(encoded));
            QCoreApplication::processEvents();
            // With fewer nodes queued, the pass would end early and meet its time bound without
            // proving anything.
            if (selection.inFlight() != nodes)
                state.SkipWithError("the pass did not queue every node");
            // Advancing the clock is enough here because silentNode waits for its abort and not
            // for the event loop.
            while (selection.passRunning())
                clock.advance(100ms);
            virtualSeconds = std::chrono::duration<double>(clock.monotonic() - began).count();
        }
        tv::Clock::setInstance(nullptr);
    }
    const double bound = 1.1 * std::ceil(nodes / 6.0) * 12.0;
    state.counters["virtual_s"] = virtualSeconds;
    state.counters["bound_s"] = bound;
    if (virtualSeconds > bound)
        state.SkipWithError("the pass took longer than its bound");
}
BENCHMARK(BM_UnreachablePassThroughNodeSelection)->Unit(benchmark::kMillisecond);

// Writes through a pointer to the caller's flag, which must still exist when the task ends.
QCoro::Task<void> orderInto(QCoro::Task<std::optional<tv::Json>> task, bool *reordered)
{
    const std::optional<tv::Json> ordered = co_await task;
    *reordered = ordered.has_value();
}

// The ordering at preparation with the results of a pass over every node.
void BM_OrderNodesThroughNodeSelection(benchmark::State &state)
{
    const int n = int(state.range(0));
    const auto config = std::make_shared<const tv::Json>(tv::Json::parse(configText(n)));
    // Stays at its starting time throughout, so the results do not age between the pass and the
    // orderings.
    tv::VirtualClock clock;
    tv::Clock::setInstance(&clock);
    {
        tv::ProbeQueue queue;
        tv::NodeSelection selection(benchEnvironment(queue, &mixedNode));
        selection.attachContext(idleContext(tv::encodeTunnelConfig(*config)));
        // The cap makes a pass that never finishes end in an error below instead of a hang.
        for (int i = 0; i < 1'000'000 && selection.passRunning(); ++i)
            QCoreApplication::processEvents();
        // Reachable and refusing nodes count, aborted ones do not: for n = 1000 that is 334 + 333
        // = 667 results against a floor of 666.
        if (selection.freshResults().size() < std::size_t(2 * n / 3))
            state.SkipWithError("the pass kept too few results");
        for (auto _ : state) {
            bool reordered = false;
            // The flag is read straight after this call, so the ordering has to finish without
            // suspending; otherwise the flag is still false and the run is marked as failed.
            tv::fireAndForget(orderInto(selection.orderNodes(config, std::nullopt), &reordered), "[bench] ");
            if (!reordered)
                state.SkipWithError("no reorder");
        }
    }
    tv::Clock::setInstance(nullptr);
    state.SetComplexityN(n);
}
BENCHMARK(BM_OrderNodesThroughNodeSelection)->Arg(1000)->Arg(5000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Needed before any benchmark runs: the zero timers and processEvents depend on the
    // application object, which is why main is written out here.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
