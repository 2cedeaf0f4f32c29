#pragma once
// What node selection learns from the starts that follow its decisions: successful reordered
// starts make later decisions bolder (stages), a failed one holds back the next preparation
// for a while, and repeated failures open the breaker.
#include <chrono>
#include <optional>

#include <QString>

#include "channels/app_host_protocol.h"
#include "connection/nodes/node_selection_breaker.h"

namespace tv {

class PreferencesStore;

struct StartWatchDurations {
    static constexpr std::chrono::seconds recentResults{5};
    static constexpr std::chrono::seconds watchWindow{60};
    static constexpr std::chrono::seconds stageReset{1800};
    static constexpr std::chrono::seconds retryWindow{120};
};

// What the caller does after a status notification.
struct StartWatchEffects {
    bool leftIdle = false;          // cancel the probe pass and the debounced refresh
    bool dropRecentResults = false; // drop results stored in the last few seconds
    bool becameIdle = false;        // schedule the "tunnel-down" refresh
};

class StartWatch {
public:
    using Time = std::chrono::nanoseconds; // monotonic

    explicit StartWatch(NodeSelectionBreaker &breaker) : m_breaker(breaker) {}

    static bool isIdle(apphost::TunnelStatus status, bool busy);

    // A new attachment: per-context flags only; the stage and the counters stay.
    void reset(apphost::TunnelStatus status, bool busy);

    // The stage for a decision, back to 0 after the tunnel has been down long enough.
    int takeStage(bool idle);
    void recordDecision(int stage, bool idle);
    // Whether a reordered start failed recently enough to keep the delivered order now (the
    // decision is then marked a retry); an older failure is forgotten.
    bool holdAfterFailedStart();
    void markReordered() { m_decisionReordered = true; }

    StartWatchEffects onStatus(apphost::TunnelStatus status, bool busy, PreferencesStore *store);

    int stage() const { return m_stage; }
    bool watching();
    bool statusEventSeen() const { return m_statusEventSeen; }
    bool hasDecision() const { return m_decisionTime.has_value(); }
    bool hasFailedStart() const { return m_failedStartAt.has_value(); }

private:
    Time now() const;
    void startWatch();
    void watchSucceeded();
    void watchFailed(PreferencesStore *store);
    void endWatch() { m_watching = false; }

    NodeSelectionBreaker &m_breaker;
    bool m_statusEventSeen = false;
    apphost::TunnelStatus m_lastStatus = apphost::TunnelStatus::Stopped;
    bool m_wasIdle = true;
    std::optional<Time> m_downSince;
    int m_stage = 0;
    std::optional<Time> m_decisionTime;
    bool m_decisionReordered = false;
    bool m_decisionWasRetry = false;
    bool m_decisionIdle = true;
    int m_decisionStage = 0;
    bool m_watching = false;
    Time m_watchStart{};
    std::optional<Time> m_idleWithoutChangeAt;
    bool m_watchReordered = false;
    bool m_startingSeen = false;
    int m_watchStage = 0;
    std::optional<Time> m_failedStartAt;
};

} // namespace tv
