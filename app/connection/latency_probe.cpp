/*
 * Measures TCP connect times for a server list and turns the running result into a badge.
 * `probeNodeLatencies` mixes the list by country and starts one probe per entry; each finds its
 * host, goes through the shared probe queue and calls back with a time or none.
 * `LatencyProbeProgress` collects such answers, and `latencyBadgeOf` reads it.
 */
#include "connection/latency_probe.h"

#include <vector>

#include "connection/node_probe.h"
#include "connection/probe_queue.h"
#include "core/async.h"

#ifndef TARNVALE_PROBE_DOMAIN
// Used only when the build defines no domain of its own.
#define TARNVALE_PROBE_DOMAIN "tarnvale.example"
#endif

namespace tv {

namespace {

std::optional<QString> &probeDomainOverride()
{
    static std::optional<QString> domain;
    return domain;
}

QString textMember(const Json &entry, const char *key)
{
    if (!entry.is_object())
        return QString();
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

// The entry is copied, as the list it came from is gone before the probe ends. An entry without a
// host still calls back, with none, so it counts as answered; after a cancel nothing is reported.
// `token` must not be null.
QCoro::Task<void> probeOne(Json entry, std::shared_ptr<CancelToken> token,
                           std::shared_ptr<LatencyResultCallback> onResult)
{
    const QString host = nodeProbeHost(entry);
    std::optional<int> result;
    if (!host.isEmpty()) {
        auto probe = probeTcpHost(host, token);
        result = co_await probe;
    }
    if (!token->cancelled() && *onResult)
        (*onResult)(entry, result);
}

} // namespace

// A none counts as answered but leaves the best time alone: 120, none, 80 gives 3 answered and a
// best of 80.
void LatencyProbeProgress::apply(std::optional<int> resultMs)
{
    ++answered;
    if (resultMs && (!bestMs || *resultMs < *bestMs))
        bestMs = resultMs;
}

QString toString(LatencyBadgeKind kind)
{
    switch (kind) {
    case LatencyBadgeKind::unreachable:
        return QStringLiteral("unreachable");
    case LatencyBadgeKind::slow:
        return QStringLiteral("slow");
    case LatencyBadgeKind::fast:
        return QStringLiteral("fast");
    case LatencyBadgeKind::waiting:
        break;
    }
    return QStringLiteral("waiting");
}

// One measured time is enough for a badge; without any, it waits until all have answered and then
// says unreachable. 2000 ms is still fast, 2001 is slow.
LatencyBadgeView latencyBadgeOf(const std::optional<LatencyProbeProgress> &progress)
{
    if (!progress || (!progress->bestMs && progress->answered < progress->total))
        return {LatencyBadgeKind::waiting, QString()};
    if (!progress->bestMs)
        return {LatencyBadgeKind::unreachable, QString()};
    // The real connect time: the badge once showed a tenth of it.
    const QString text = QString::number(*progress->bestMs) + QStringLiteral(" ms");
    return {*progress->bestMs > 2000 ? LatencyBadgeKind::slow : LatencyBadgeKind::fast, text};
}

QString latencyProbeDomain()
{
    return probeDomainOverride().value_or(QStringLiteral(TARNVALE_PROBE_DOMAIN));
}

void setLatencyProbeDomainForTests(std::optional<QString> domain) { probeDomainOverride() = std::move(domain); }

// The zone wins over `addr`: zone "AB" gives "ab." followed by the probe domain. Empty when the
// entry has neither as text.
QString nodeProbeHost(const Json &entry)
{
    const QString zone = textMember(entry, "zone");
    if (!zone.isEmpty())
        return zone.toLower() + QLatin1Char('.') + latencyProbeDomain();
    return textMember(entry, "addr");
}

// Takes one entry per country in turn, countries in order of first appearance: A1 A2 A3 B1 becomes
// A1 B1 A2 A3. Entries without a country form one group of their own.
Json interleaveByCountry(const Json &entries)
{
    if (!entries.is_array())
        return Json::array();
    std::vector<QString> order;
    // Pointers into `entries`, which stays unchanged until the copies are made below.
    std::vector<std::vector<const Json *>> groups;
    for (const Json &entry : entries) {
        const QString country = textMember(entry, "country");
        std::size_t g = 0;
        while (g < order.size() && order[g] != country)
            ++g;
        if (g == order.size()) {
            order.push_back(country);
            groups.emplace_back();
        }
        groups[g].push_back(&entry);
    }
    if (groups.size() <= 1)
        return entries;
    Json out = Json::array();
    for (std::size_t round = 0;; ++round) {
        bool appended = false;
        for (const auto &group : groups) {
            if (round < group.size()) {
                out.push_back(*group[round]);
                appended = true;
            }
        }
        if (!appended)
            break;
    }
    return out;
}

// Failures of every kind, an error in the outcome or an exception, end as none, so callers need no
// handling of their own.
QCoro::Task<std::optional<int>> measureTcpConnect(QString host, std::shared_ptr<ProbeAbortSignal> abort)
{
    try {
        auto probe = probeNodeEndpoint(host, LatencyProbeLimits::port, std::move(abort), {}, std::nullopt,
                                       LatencyProbeLimits::connect);
        const ProbeOutcome outcome = co_await probe;
        if (outcome.error)
            co_return std::nullopt;
        co_return outcome.latencyMs;
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> probeTcpHost(QString host, std::shared_ptr<CancelToken> token)
{
    if (host.isEmpty())
        co_return std::nullopt;
    // Built from host and port alone, so entries with the same host ask the queue under the same
    // key.
    const std::string key = "tcp|" + host.toStdString() + "|" + std::to_string(LatencyProbeLimits::port);
    ProbeQueue::Body body = [host](std::shared_ptr<ProbeAbortSignal> abort) -> QCoro::Task<ProbeQueue::Value> {
        auto measure = measureTcpConnect(host, std::move(abort));
        const std::optional<int> ms = co_await measure;
        // Left empty when no time was measured.
        ProbeQueue::Value value;
        if (ms)
            value = std::any(*ms);
        co_return value;
    };
    auto run = sharedProbeQueue().runAs<int>(key, std::move(body), false, std::move(token));
    const std::optional<int> ms = co_await run;
    co_return ms;
}

QCoro::Task<void> probeNodeLatencies(Json entries, std::shared_ptr<CancelToken> token, LatencyResultCallback onResult)
{
    // `probeOne` reads the token without a test, so there must be one.
    if (!token)
        token = CancelToken::create();
    // Shared by the probes, so the callback lives until the last of them is done.
    auto callback = std::make_shared<LatencyResultCallback>(std::move(onResult));
    std::vector<QCoro::Task<void>> probes;
    for (const Json &entry : interleaveByCountry(entries))
        probes.push_back(probeOne(entry, token, callback));
    auto every = all(std::move(probes));
    co_await every;
}

} // namespace tv
