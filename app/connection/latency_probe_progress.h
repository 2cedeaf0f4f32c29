#pragma once
// Progress of one latency run over a set of nodes, and how its badge reads.
#include <optional>

#include <QString>

namespace tv {

struct LatencyProbeProgress {
    int total = 0;
    int answered = 0;
    std::optional<int> bestMs;  // none until a probe reaches its host

    // One finished probe: its connect time, or none when it did not get through.
    void apply(std::optional<int> ms);
};

enum class LatencyBadgeLook { pending, unreachable, slow, fast };

QString toString(LatencyBadgeLook look);
LatencyBadgeLook latencyBadgeLook(const std::optional<LatencyProbeProgress> &progress);
// The best connect time in milliseconds as measured ("230 ms"); empty while there is none.
QString latencyBadgeText(const std::optional<LatencyProbeProgress> &progress);

} // namespace tv
