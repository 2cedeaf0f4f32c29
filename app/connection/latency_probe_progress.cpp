/*
 * Folds finished probes into an answer count and a best time, and turns that state into the look
 * and text of a badge.
 */
#include "connection/latency_probe_progress.h"

namespace tv {

void LatencyProbeProgress::apply(std::optional<int> ms)
{
    ++answered;
    if (ms && (!bestMs || *ms < *bestMs))
        bestMs = ms;
}

QString toString(LatencyBadgeLook look)
{
    switch (look) {
    case LatencyBadgeLook::unreachable:
        return QStringLiteral("unreachable");
    case LatencyBadgeLook::slow:
        return QStringLiteral("slow");
    case LatencyBadgeLook::fast:
        return QStringLiteral("fast");
    case LatencyBadgeLook::pending:
        break;
    }
    return QStringLiteral("pending");
}

LatencyBadgeLook latencyBadgeLook(const std::optional<LatencyProbeProgress> &progress)
{
    if (!progress)
        return LatencyBadgeLook::pending;
    // Without a time, 3 of 5 answered still reads as pending and 5 of 5 as unreachable; so does a
    // run with a total of 0.
    if (!progress->bestMs)
        return progress->answered < progress->total ? LatencyBadgeLook::pending : LatencyBadgeLook::unreachable;
    // The limit belongs to the fast side: 2000 ms is fast, 2001 ms is slow.
    return *progress->bestMs > 2000 ? LatencyBadgeLook::slow : LatencyBadgeLook::fast;
}

QString latencyBadgeText(const std::optional<LatencyProbeProgress> &progress)
{
    if (!progress || !progress->bestMs)
        return {};
    return QString::number(*progress->bestMs) + QStringLiteral(" ms");
}

} // namespace tv
