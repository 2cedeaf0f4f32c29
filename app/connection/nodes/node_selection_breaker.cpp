/*
 * Counts failed reordered starts in two separate counters and, when either reaches its limit, sets
 * an end time that isOpen() compares with the caller's clock.
 */
#include "connection/nodes/node_selection_breaker.h"

#include "core/log.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"

namespace tv {

void NodeSelectionBreaker::load(const PreferencesStore *store)
{
    if (!store)
        return;
    // The stored end may already lie in the past; isOpen() then answers false, so nothing has to
    // be cleaned up.
    if (const auto ms = store->getInt(prefkeys::nodeSelectionBreakerUntilMs))
        m_until = Instant::fromMillisSinceEpoch(*ms, true);
}

bool NodeSelectionBreaker::recordFailure(bool hard, Instant now, PreferencesStore *store)
{
    (hard ? m_hard : m_soft) += 1;
    devLog(lcConnection(),
           QStringLiteral("NodeSelection: reordered start did not come up (hard=%1 soft=%2)").arg(m_hard).arg(m_soft));
    // The counters are not added together: one hard and two soft failures keep the breaker closed,
    // a second hard one opens it.
    if (m_hard < hardFailureLimit && m_soft < softFailureLimit)
        return false;
    const Instant until = now.addMicros(std::chrono::duration_cast<std::chrono::microseconds>(openFor).count());
    m_until = until;
    resetCounters();
    QString local = until.toLocal().toIso8601String();
    local.replace(QLatin1Char('T'), QLatin1Char(' '));
    devLog(lcConnection(), QStringLiteral("NodeSelection: breaker open: node selection off until ") + local);
    if (store) {
        try {
            store->setInt(prefkeys::nodeSelectionBreakerUntilMs, until.millisSinceEpoch());
        } catch (...) {
            // A breaker that is not stored still holds for this run.
        }
    }
    return true;
}

} // namespace tv
