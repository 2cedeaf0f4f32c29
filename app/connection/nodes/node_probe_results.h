#pragma once
// The probe results node selection keeps per endpoint: they belong to the physical network they
// were measured on and age, so a decision only uses what is fresh and a pass skips what is recent.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "connection/nodes/node_decide.h"
#include "connection/nodes/node_probe.h"
#include "foundation/epoch.h"

namespace tv {

struct ProbeRecord {
    ProbeResult result;
    std::chrono::nanoseconds storedAt{}; // monotonic
    Epoch::Ticket network;
};

class NodeProbeResults {
public:
    static constexpr std::chrono::seconds resultAge{900};  // older results are not decided on
    static constexpr std::chrono::seconds probeReuse{60};  // younger results are not probed again
    static constexpr std::chrono::seconds recentWindow{5}; // dropped when a VPN or a start appears

    // Reachable with its connect time when TCP came up and TLS did not fail; none for an
    // aborted probe, which tells nothing about the node.
    static std::optional<ProbeResult> resultOf(const ProbeOutcome &outcome);

    // The network of now: a probe started on it stores its result only while it is current.
    Epoch::Ticket network() const { return m_networks.ticket(); }
    // How often the physical network changed.
    int generation() const { return int(m_networks.current() - 1); }
    // The physical network changed: a new one with no results.
    void nextGeneration();

    void store(const std::string &key, const ProbeResult &result);
    // Whether a pass should probe `key`: no result of this network younger than `maxAge`.
    bool needsProbe(const std::string &key, std::chrono::milliseconds maxAge) const;
    // The results of this network at most `resultAge` old.
    FreshProbeResults fresh() const;
    // Drops the results stored within the last `recentWindow`.
    void dropRecent();
    std::size_t size() const { return m_records.size(); }

private:
    static std::chrono::nanoseconds now();

    Epoch m_networks;
    std::unordered_map<std::string, ProbeRecord> m_records;
};

} // namespace tv
