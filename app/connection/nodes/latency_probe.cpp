/*
 * Times a TCP connect to a host derived from each node entry and hands the results to a callback.
 * probeNodeLatencies starts one probeOne per entry, which goes through probeTcpHost to the shared
 * queue; the queued body runs measureTcpConnect. There a host name is resolved by
 * lookupLatencyHost first, and the look-up time is added to the connect time. Look-ups under way
 * sit in a static map without a lock, which ties them to the main thread. Separate functions fold
 * results into a progress and turn that into a badge.
 */
#include "connection/nodes/latency_probe.h"

#include <map>
#include <thread>
#include <vector>

#include <QPointer>
#include <QUrl>

#include "backend/shared_http_client.h"
#include "connection/nodes/node_probe.h"
#include "connection/nodes/probe_queue.h"
#include "connection/nodes/probe_step.h"
#include "core/async.h"
#include "services/host_lookup.h"

#ifndef TARNVALE_PROBE_DOMAIN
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

LatencyLookup &lookupOverride()
{
    static LatencyLookup lookup;
    return lookup;
}

// A look-up set by a test wins over the environment delay, and the delay wins over the system
// resolver. An unset or non-numeric variable reads as 0 and so selects the resolver.
LatencyLookup currentLookup()
{
    if (lookupOverride())
        return lookupOverride();
    const int delayMs = qEnvironmentVariableIntValue("TARNVALE_LATENCY_LOOKUP_DELAY_MS");
    if (delayMs > 0)
        return [delayMs](const QString &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return std::vector<QHostAddress>();
        };
    return &resolveWithSystem;
}

// Look-ups under way by host; main thread only.
std::map<QString, Completion<std::vector<QHostAddress>>> &lookupsUnderWay()
{
    static std::map<QString, Completion<std::vector<QHostAddress>>> lookups;
    return lookups;
}

void finishLookup(const QString &host, std::vector<QHostAddress> addresses)
{
    auto &lookups = lookupsUnderWay();
    const auto it = lookups.find(host);
    if (it == lookups.end())
        return;
    // The entry is copied out and erased before completing: a waiter that resumes and asks for the
    // same host again must start a new look-up, not join the finished one.
    Completion<std::vector<QHostAddress>> done = it->second;
    lookups.erase(it);
    done.complete(std::move(addresses));
}

QCoro::Task<ProbeQueue::Value> tcpProbeBody(QString host, std::shared_ptr<ProbeAbortSignal> abort)
{
    auto measure = measureTcpConnect(host, std::move(abort));
    const std::optional<int> ms = co_await measure;
    // An empty value tells the queue's callers that the host was not reached.
    ProbeQueue::Value value;
    if (ms)
        value = std::any(*ms);
    co_return value;
}

QCoro::Task<void> probeOne(Json entry, std::shared_ptr<CancelToken> token, std::shared_ptr<LatencyResultCallback> onResult)
{
    const QString host = nodeProbeHost(entry);
    std::optional<int> result;
    // An entry that gives no host skips the probe but is still reported, with no time, so the
    // caller can count it as answered.
    if (!host.isEmpty()) {
        auto probe = probeTcpHost(host, token);
        result = co_await probe;
    }
    // The token is checked after the wait because a run can be cancelled while its probe is under
    // way.
    if (!token->cancelled() && *onResult)
        (*onResult)(entry, result);
}

} // namespace

void LatencyProbeProgress::apply(std::optional<int> resultMs)
{
    ++answered;
    // Results of 300, none and 180 leave answered at 3 and bestMs at 180; a miss counts but does
    // not touch the best time.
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

LatencyBadgeView latencyBadgeOf(const std::optional<LatencyProbeProgress> &progress)
{
    // A run that has a time shows it at once, even with probes outstanding; only a run without one
    // has to wait for the last answer before it reads as unreachable.
    if (!progress || (!progress->bestMs && progress->answered < progress->total))
        return {LatencyBadgeKind::waiting, QString()};
    if (!progress->bestMs)
        return {LatencyBadgeKind::unreachable, QString()};
    // The real connect time: the badge once showed a tenth of it.
    const QString text = QString::number(*progress->bestMs) + QStringLiteral(" ms");
    return {*progress->bestMs > 2000 ? LatencyBadgeKind::slow : LatencyBadgeKind::fast, text};
}

QString latencyProbeDomain() { return probeDomainOverride().value_or(QStringLiteral(TARNVALE_PROBE_DOMAIN)); }

void setLatencyProbeDomainForTests(std::optional<QString> domain) { probeDomainOverride() = std::move(domain); }

QString nodeProbeHost(const Json &entry)
{
    const QString zone = textMember(entry, "zone");
    // With the default domain, zone "DE1" gives "de1.tarnvale.example"; the "addr" member is then
    // ignored.
    if (!zone.isEmpty())
        return zone.toLower() + QLatin1Char('.') + latencyProbeDomain();
    return textMember(entry, "addr");
}

Json interleaveByCountry(const Json &entries)
{
    if (!entries.is_array())
        return Json::array();
    std::vector<QString> order;
    std::vector<std::vector<const Json *>> groups;
    for (const Json &entry : entries) {
        const QString country = textMember(entry, "country");
        // A linear search keeps the countries in order of first occurrence. Entries without a
        // country text share one group under the empty name.
        std::size_t g = 0;
        while (g < order.size() && order[g] != country)
            ++g;
        if (g == order.size()) {
            order.push_back(country);
            groups.emplace_back();
        }
        // The groups point into the caller's array, which has to stay unchanged until the copies
        // are made below.
        groups[g].push_back(&entry);
    }
    if (groups.size() <= 1)
        return entries;
    Json out = Json::array();
    // Round n takes the entry at index n of each group that is long enough: A1 A2 B1 A3 C1 becomes
    // A1 B1 C1 A2 A3. The first round that adds nothing ends the loop.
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

void setLatencyLookupForTests(LatencyLookup lookup) { lookupOverride() = std::move(lookup); }

QCoro::Task<std::vector<QHostAddress>> lookupLatencyHost(QString host)
{
    auto &lookups = lookupsUnderWay();
    Completion<std::vector<QHostAddress>> done;
    if (const auto it = lookups.find(host); it != lookups.end()) {
        done = it->second;
    } else {
        // The host is registered before the thread starts, so that finishLookup finds the entry
        // and later callers join it. If the start fails, the look-up is finished with no
        // addresses; otherwise its waiters would hang.
        lookups.emplace(host, done);
        if (!startHostLookup(host, currentLookup(),
                             [host](std::vector<QHostAddress> addresses) { finishLookup(host, std::move(addresses)); }))
            finishLookup(host, {});
    }
    auto wait = done.wait();
    std::vector<QHostAddress> addresses = co_await wait;
    co_return addresses;
}

QCoro::Task<std::optional<int>> measureTcpConnect(QString host, std::shared_ptr<ProbeAbortSignal> abort)
{
    try {
        if (!abort)
            abort = ProbeAbortSignal::create();
        Clock &clock = Clock::instance();
        const auto began = clock.monotonic();
        // A name is looked up apart from the connect (see lookupLatencyHost); an address, or a
        // host the test rewrite sends to a local port, goes straight to it.
        QString target = host;
        if (QHostAddress literal; !literal.setAddress(host) && !hostRewriteFor(host)) {
            // No time limit is given here, so a silent resolver is waited on until the abort
            // signal ends the step.
            auto lookup = awaitProbeStep<std::vector<QHostAddress>>(lookupLatencyHost(host), std::nullopt, abort);
            const ProbeStepResult<std::vector<QHostAddress>> found = co_await lookup;
            if (found.status || !found.value || found.value->empty())
                co_return std::nullopt;
            // Only the resolver's first address is tried, even when more were found.
            target = found.value->front().toString();
        }
        const auto lookedUp = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - began);
        // Without a server name the probe stops after the TCP connect. The connect limit does not
        // cover the look-up: 30 ms of look-up and 50 ms of connect are reported as 80.
        auto probe =
            probeNodeEndpoint(target, LatencyProbeLimits::port, std::move(abort), {}, std::nullopt, LatencyProbeLimits::connect);
        const ProbeOutcome outcome = co_await probe;
        if (outcome.error || !outcome.latencyMs)
            co_return std::nullopt;
        co_return *outcome.latencyMs + static_cast<int>(lookedUp.count());
    } catch (...) {
    }
    // Exceptions end up here too, so callers see a failed measurement as no time and need no
    // handler.
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> probeTcpHost(QString host, std::shared_ptr<CancelToken> token)
{
    if (host.isEmpty())
        co_return std::nullopt;
    const std::string key = "tcp|" + host.toStdString() + "|" + std::to_string(LatencyProbeLimits::port);
    // The closure only starts the task: a coroutine's frame must not live in a closure.
    ProbeQueue::Body body = [host](std::shared_ptr<ProbeAbortSignal> abort) { return tcpProbeBody(host, std::move(abort)); };
    auto run = sharedProbeQueue().runAs<int>(key, std::move(body), false, std::move(token));
    const std::optional<int> ms = co_await run;
    co_return ms;
}

QCoro::Task<void> probeNodeLatencies(Json entries, std::shared_ptr<CancelToken> token, LatencyResultCallback onResult)
{
    if (!token)
        token = CancelToken::create();
    // The probes share one callback, which lives until the last of them lets go of it.
    auto callback = std::make_shared<LatencyResultCallback>(std::move(onResult));
    std::vector<QCoro::Task<void>> probes;
    // probeOne takes its entry by value because the interleaved array is gone once this loop ends,
    // while the probes are still running.
    for (const Json &entry : interleaveByCountry(entries))
        probes.push_back(probeOne(entry, token, callback));
    auto every = all(std::move(probes));
    co_await every;
}

} // namespace tv
