#pragma once
// The light latency probe of the region lists: a plain TCP connect to port 443 of a host made
// from each node, through the shared probe queue, and the progress a badge shows for a set of
// nodes. Nothing is sent on the connection.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QHostAddress>
#include <QString>

#include "connection/nodes/probe_signals.h"
#include "core/clock.h"
#include "core/json.h"

namespace tv {

struct LatencyProbeLimits {
    static constexpr quint16 port = 443;
    static constexpr Millis connect{4000};
};

// One probe run over a set of nodes.
struct LatencyProbeProgress {
    int total = 0;
    int answered = 0;
    std::optional<int> bestMs; // none until a probe reaches its host

    // One finished probe: its connect time, or none when it did not reach the host.
    void apply(std::optional<int> resultMs);
    bool operator==(const LatencyProbeProgress &) const = default;
};

// What a latency badge shows: a spinner while nothing answered yet, a no-signal mark when
// nothing was reached, a weak (over 2 s) or a good signal with the best time.
enum class LatencyBadgeKind { waiting, unreachable, slow, fast };
QString toString(LatencyBadgeKind kind);

struct LatencyBadgeView {
    LatencyBadgeKind kind = LatencyBadgeKind::waiting;
    QString text; // "230 ms"; empty without a time
    bool operator==(const LatencyBadgeView &) const = default;
};
LatencyBadgeView latencyBadgeOf(const std::optional<LatencyProbeProgress> &progress);

// The domain that zone hosts are probed under (a build setting); tests may replace it.
QString latencyProbeDomain();
void setLatencyProbeDomainForTests(std::optional<QString> domain);

// "<zone in lower case>.<probe domain>" for an entry with a zone, else its "addr", else "".
QString nodeProbeHost(const Json &entry);
// One entry of every country first, then the second of each, and so on; countries in the
// order they first occur, entries of a country in list order.
Json interleaveByCountry(const Json &entries);

// A host name of the latency check looked up on a thread of its own that nothing joins: a
// resolver that never answers then holds neither a probe slot past its abort nor the process's
// exit (Qt waits for its own look-up threads when the application object goes). Look-ups of one
// host under way share one thread. Answers the addresses in the resolver's order; none when the
// name is not found. Runs on the main thread; results arrive through its event loop.
QCoro::Task<std::vector<QHostAddress>> lookupLatencyHost(QString host);
// What a look-up runs on its thread; empty: the system resolver. TARNVALE_LATENCY_LOOKUP_DELAY_MS
// holds each look-up that long and answers nothing, as a resolver that never answers would (for
// the host's exit test and the renderer benchmark).
using LatencyLookup = std::function<std::vector<QHostAddress>(const QString &host)>;
void setLatencyLookupForTests(LatencyLookup lookup);

// The connect time in whole milliseconds (name resolution included), or none.
QCoro::Task<std::optional<int>> measureTcpConnect(QString host, std::shared_ptr<ProbeAbortSignal> abort);
// Through the shared queue as background work under the key "tcp|<host>|443", so callers
// probing the same host share one connection attempt.
QCoro::Task<std::optional<int>> probeTcpHost(QString host, std::shared_ptr<CancelToken> token);

using LatencyResultCallback = std::function<void(const Json &entry, std::optional<int> resultMs)>;
// Probes every entry (in interleaved order, all started at once); results of a cancelled run
// are dropped. Completes when every probe has finished.
QCoro::Task<void> probeNodeLatencies(Json entries, std::shared_ptr<CancelToken> token, LatencyResultCallback onResult);

} // namespace tv
