#pragma once
// The decision at connect time: which reachable nodes of the entry group go first and which
// nodes that failed their last probe go last.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection/nodes/node_decision.h"
#include "connection/config/tunnel_config_view.h"

namespace tv {

struct ProbeResult {
    bool reachable = false;
    std::optional<int> latencyMs;
};

// Endpoint key -> result.
using FreshProbeResults = std::unordered_map<std::string, ProbeResult>;

struct NodeDecisionOutcome {
    std::string reason; // "ok", "entry-not-a-group", "entry-locked", "no-candidates",
                        // "nothing-reachable" or "nothing-to-reorder"
    NodeDecision decision;
};

struct NodeDecisionLimits {
    static constexpr int promotedAtStage0 = 3;
    static constexpr int promotedAtStage1 = 6;
    static constexpr std::int64_t missingLatency = 1073741824;
};

// Two-letter group tags for which `isRestricted` (given the tag in upper case) answers true.
std::set<std::string> lockedCountryGroups(const ParsedTunnelConfig &config,
                                          const std::function<bool(const std::string &)> &isRestricted);

// Reachable first (by latency), then unprobed, then unreachable; ties by position.
void sortCandidates(std::vector<TunnelEndpoint> &candidates, const FreshProbeResults &results);

NodeDecisionOutcome decideNodes(const std::string &entry, const std::function<bool(const std::string &)> &isRestricted, int stage,
                                const ParsedTunnelConfig &config, const FreshProbeResults &results);

} // namespace tv
