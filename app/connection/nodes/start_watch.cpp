/*
 * Follows tunnel status changes to tell whether the start after a decision came up.
 * recordDecision() leaves a decision that startWatch() takes up when the app turns busy;
 * onStatus() then reads Started as success and a changed status that is idle again as failure.
 * Success raises the stage, while a failed reordered start sets a hold and is counted by the
 * breaker.
 */
#include "connection/nodes/start_watch.h"

#include <algorithm>

#include "core/clock.h"

namespace tv {

using apphost::TunnelStatus;

bool StartWatch::isIdle(TunnelStatus status, bool busy)
{
    return !busy && (status == TunnelStatus::Stopped || status == TunnelStatus::Invalid);
}

StartWatch::Time StartWatch::now() const { return Clock::instance().monotonic(); }

void StartWatch::reset(TunnelStatus status, bool busy)
{
    m_wasIdle = isIdle(status, busy);
    m_downSince.reset();
    m_lastStatus = status;
    m_statusEventSeen = false;
}

int StartWatch::takeStage(bool idle)
{
    if (idle && m_downSince && now() - *m_downSince >= StartWatchDurations::stageReset) {
        m_stage = 0;
        m_downSince.reset();
    }
    return m_stage;
}

// Clears the reordered and retry marks, so markReordered() and holdAfterFailedStart() must come
// after it to count for this decision.
void StartWatch::recordDecision(int stage, bool idle)
{
    m_decisionTime = now();
    m_decisionReordered = false;
    m_decisionWasRetry = false;
    m_decisionIdle = idle;
    m_decisionStage = stage;
}

bool StartWatch::holdAfterFailedStart()
{
    if (!m_failedStartAt)
        return false;
    if (now() - *m_failedStartAt <= StartWatchDurations::retryWindow) {
        m_decisionWasRetry = true;
        return true;
    }
    m_failedStartAt.reset();
    return false;
}

bool StartWatch::watching()
{
    // A watch lapses when the start never got going within the window.
    if (m_watching && !m_startingSeen && now() - m_watchStart > StartWatchDurations::watchWindow)
        m_watching = false;
    return m_watching;
}

void StartWatch::startWatch()
{
    // A decision serves one start at most, and one older than 60 seconds begins no watch.
    const auto decided = std::exchange(m_decisionTime, std::nullopt);
    if (!decided || now() - *decided > StartWatchDurations::watchWindow)
        return;
    m_watching = true;
    m_idleWithoutChangeAt.reset();
    m_watchStart = now();
    m_watchReordered = m_decisionReordered;
    m_watchStage = m_decisionStage;
    m_startingSeen = false;
    // The failure has held back this start's decision; clearing it lets the next decision reorder
    // again.
    if (m_decisionWasRetry)
        m_failedStartAt.reset();
}

void StartWatch::watchSucceeded()
{
    endWatch();
    if (m_watchReordered) {
        // A watch begun at stage 0 gives 1, one at stage 1 gives 2; a stage already higher is
        // kept.
        m_stage = std::min(2, std::max(m_stage, m_watchStage + 1));
        m_breaker.resetCounters();
    } else {
        m_stage = 2;
    }
}

void StartWatch::watchFailed(PreferencesStore *store)
{
    endWatch();
    if (!m_watchReordered)
        return;
    m_failedStartAt = now();
    // The breaker gets epoch time, not the monotonic time used for the hold, because its stored
    // end must hold across restarts.
    m_breaker.recordFailure(m_startingSeen, Clock::instance().now(), store);
}

StartWatchEffects StartWatch::onStatus(TunnelStatus status, bool busy, PreferencesStore *store)
{
    StartWatchEffects effects;
    const bool idle = isIdle(status, busy);
    const bool changed = status != m_lastStatus;
    m_statusEventSeen = true;
    m_lastStatus = status;

    if (m_wasIdle && !idle) {
        effects.leftIdle = true;
        if (status == TunnelStatus::Stopped || status == TunnelStatus::Invalid) {
            startWatch(); // busy with a connect this app began
        } else {
            effects.dropRecentResults = true;
            // When busy ended without a status change, the watch was left on; a start that follows
            // within 5 seconds still belongs to it, a later one does not.
            if (m_idleWithoutChangeAt && now() - *m_idleWithoutChangeAt > StartWatchDurations::recentResults)
                endWatch();
        }
        m_idleWithoutChangeAt.reset();
    }
    if (status == TunnelStatus::Starting && watching())
        m_startingSeen = true;
    if (status == TunnelStatus::Started && watching())
        watchSucceeded();
    if (!m_wasIdle && idle) {
        m_downSince = now();
        if (changed) {
            // A start that came up has already ended its watch, so one still on here means
            // failure.
            if (watching())
                watchFailed(store);
            if (m_decisionIdle)
                m_decisionTime.reset();
        } else if (watching()) {
            m_idleWithoutChangeAt = now();
        }
        effects.becameIdle = true;
    }
    m_wasIdle = idle;
    return effects;
}

} // namespace tv
