#pragma once
// Switches node selection off for a day after repeated failed reordered starts. The end is kept
// in the preferences, so it survives restarts of the app.
#include <chrono>
#include <optional>

#include "core/instant.h"

namespace tv {

class PreferencesStore;

class NodeSelectionBreaker {
public:
    static constexpr int hardFailureLimit = 2; // starts that reached starting
    static constexpr int softFailureLimit = 3; // starts that never did
    static constexpr std::chrono::hours openFor{24};

    // Takes the stored end when it is an integer; a missing store or a wrong kind leaves it.
    void load(const PreferencesStore *store);
    bool isOpen(Instant now) const { return m_until && m_until->microsSinceEpoch() > now.microsSinceEpoch(); }
    std::optional<Instant> until() const { return m_until; }

    // Counts a failed reordered start and logs it; at the limit opens the breaker, logs and
    // stores its end (in `store` when given). Answers whether it opened.
    bool recordFailure(bool hard, Instant now, PreferencesStore *store);
    // A reordered start came up.
    void resetCounters() { m_hard = m_soft = 0; }

    int hardFailures() const { return m_hard; }
    int softFailures() const { return m_soft; }

private:
    int m_hard = 0;
    int m_soft = 0;
    std::optional<Instant> m_until;
};

} // namespace tv
