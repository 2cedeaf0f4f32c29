/*
 * Decides which nodes of an entry group are tried first and which are marked as failed.
 * decideNodes works out the locked groups, resolves the endpoints outside them, sorts these by
 * probe result and promotes from the front. When it stops early, the decision keeps its defaults,
 * with ok false, and reason names the cause.
 */
#include "connection/nodes/node_decide.h"

#include <algorithm>
#include <tuple>

namespace tv {

namespace {

bool isCountryTag(const std::string &tag)
{
    return tag.size() == 2
        && std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

std::set<std::string> lockedCountryGroups(const ParsedTunnelConfig &config,
                                          const std::function<bool(const std::string &)> &isRestricted)
{
    std::set<std::string> locked;
    if (!isRestricted)
        return locked;
    // The predicate gets the upper-case tag, but the set keeps the spelling of the configuration:
    // "de" is asked about as "DE" and stored as "de", so later look-ups by tag match.
    for (const TunnelGroup &group : config.groups)
        if (isCountryTag(group.tag) && isRestricted(upper(group.tag)))
            locked.insert(group.tag);
    return locked;
}

void sortCandidates(std::vector<TunnelEndpoint> &candidates, const FreshProbeResults &results)
{
    using Key = std::tuple<int, std::int64_t, int>;
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto it = results.find(endpointKey(candidates[i]));
        // Rank 0 is reachable, 1 has no result and 2 failed. A reachable node without a latency
        // takes missingLatency, which puts it behind measured ones such as 80 ms but still ahead
        // of unprobed nodes.
        int rank = 1;
        std::int64_t latency = 0;
        if (it != results.end()) {
            rank = it->second.reachable ? 0 : 2;
            if (it->second.reachable)
                latency = it->second.latencyMs.value_or(NodeDecisionLimits::missingLatency);
        }
        // The index comes last in the key, so equal positions keep their input order although
        // std::sort is not stable.
        keyed.push_back({Key{rank, latency, candidates[i].position}, i});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<TunnelEndpoint> sorted;
    sorted.reserve(candidates.size());
    for (const auto &entry : keyed)
        sorted.push_back(std::move(candidates[entry.second]));
    candidates = std::move(sorted);
}

NodeDecisionOutcome decideNodes(const std::string &entry, const std::function<bool(const std::string &)> &isRestricted, int stage,
                                const ParsedTunnelConfig &config, const FreshProbeResults &results)
{
    NodeDecisionOutcome out;
    if (!config.group(entry)) {
        out.reason = "entry-not-a-group";
        return out;
    }
    const std::set<std::string> locked = lockedCountryGroups(config, isRestricted);
    if (locked.contains(entry)) {
        out.reason = "entry-locked";
        return out;
    }
    std::vector<TunnelEndpoint> candidates =
        resolveGroupEndpoints(config, entry, [&locked](const std::string &tag) { return locked.contains(tag); });
    if (candidates.empty()) {
        out.reason = "no-candidates";
        return out;
    }
    sortCandidates(candidates, results);
    const auto isReachable = [&results](const TunnelEndpoint &node) {
        const auto it = results.find(endpointKey(node));
        return it != results.end() && it->second.reachable;
    };
    // The sort put reachable nodes in front, so the index of the first other node is their count.
    const std::size_t reachable =
        static_cast<std::size_t>(std::find_if_not(candidates.begin(), candidates.end(), isReachable) - candidates.begin());
    if (reachable == 0) {
        out.reason = "nothing-reachable";
        return out;
    }
    // Out-of-range stages are pulled in: -1 acts as 0 and 7 as 2. With five reachable nodes, stage
    // 0 promotes three, stage 1 all five and stage 2 none.
    const int clampedStage = std::clamp(stage, 0, 2);
    const std::size_t promote = clampedStage == 0 ? NodeDecisionLimits::promotedAtStage0
        : clampedStage == 1                       ? NodeDecisionLimits::promotedAtStage1
                                                  : 0;
    NodeDecision &decision = out.decision;
    for (std::size_t i = 0; i < std::min(promote, reachable); ++i)
        decision.promoted.push_back(candidates[i].tag);
    // This goes over the nodes of the whole configuration, not just the candidates, so failed
    // nodes outside the entry group are listed too.
    for (const TunnelEndpoint &node : config.nodes) {
        const auto it = results.find(endpointKey(node));
        if (it != results.end() && !it->second.reachable)
            decision.failedLast.insert(node.tag);
    }
    if (decision.promoted.empty() && decision.failedLast.empty()) {
        out.reason = "nothing-to-reorder";
        return out;
    }
    decision.ok = true;
    decision.stage = clampedStage;
    decision.locked = locked;
    out.reason = "ok";
    return out;
}

} // namespace tv
