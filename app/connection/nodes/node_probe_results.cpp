/*
 * Turns probe outcomes into records stamped with a time and a network ticket, then reads them back
 * through two age tests, one for probing again and one for deciding.
 */
#include "connection/nodes/node_probe_results.h"

#include "core/clock.h"

namespace tv {

std::chrono::nanoseconds NodeProbeResults::now() { return Clock::instance().monotonic(); }

std::optional<ProbeResult> NodeProbeResults::resultOf(const ProbeOutcome &outcome)
{
    if (outcome.error == QStringLiteral("aborted"))
        return std::nullopt;
    // An outcome without a handshake passes too: 40 ms with no tlsOk gives reachable at 40, while
    // 40 ms with tlsOk false gives unreachable without a latency.
    if (outcome.latencyMs && outcome.tlsOk != false)
        return ProbeResult{true, outcome.latencyMs};
    return ProbeResult{false, std::nullopt};
}

void NodeProbeResults::nextGeneration()
{
    m_networks.advance();
    m_records.clear();
}

void NodeProbeResults::store(const std::string &key, const ProbeResult &result)
{
    m_records[key] = ProbeRecord{result, now(), m_networks.ticket()};
}

bool NodeProbeResults::needsProbe(const std::string &key, std::chrono::milliseconds maxAge) const
{
    const auto it = m_records.find(key);
    // An age equal to the limit counts as too old here, whereas fresh() still accepts a result
    // exactly 900 seconds old.
    return it == m_records.end() || !it->second.network || now() - it->second.storedAt >= maxAge;
}

FreshProbeResults NodeProbeResults::fresh() const
{
    FreshProbeResults out;
    const auto at = now();
    for (const auto &[key, record] : m_records)
        if (record.network && at - record.storedAt <= resultAge)
            out.emplace(key, record.result);
    return out;
}

void NodeProbeResults::dropRecent()
{
    const auto at = now();
    std::erase_if(m_records, [at](const auto &entry) { return at - entry.second.storedAt <= recentWindow; });
}

} // namespace tv
