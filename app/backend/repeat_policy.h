#pragma once
// Whether a failed attempt of the request core goes again, and how. Pure, so every case of the
// rule can be read off one table: the pipeline in ApiClient::requestCore only carries it out.
#include <optional>

#include "core/clock.h"

namespace tv {

// How an attempt failed, as far as a repeat cares.
enum class AttemptFailure {
    Timeout, // our own per-attempt time limit ran out
    Client,  // the HTTP client failed it (a failed secure channel is Other: repeating cannot help)
    Format,  // the reply was no JSON object or too large
    Other,
};

struct FailedAttempt {
    AttemptFailure failure = AttemptFailure::Other;
    // Client failures only: whether the request may have left this machine, and whether the
    // shared client's own connect time-out ended it.
    bool mayHaveReachedServer = true;
    bool connectTimeout = false;
    // Stopped on this machine (the caller, or the application ending): nobody waits for a repeat.
    bool aborted = false;
    bool writes = false;
    bool retry = true;
    int attempt = 0;          // 0 for the first
    bool fastRetried = false; // this attempt is already the fast resend of attempt 0
    Millis remaining{0};      // of this attempt's time limit
    Millis fastResendMinimum{0};
    int maxRetries = 0;
};

enum class RepeatAction {
    FastResend,      // at once, within the same attempt's remaining time
    RepeatAfterStep, // the next attempt after stepsToWait x the retry step
    GiveUp,
};

struct RepeatDecision {
    RepeatAction action = RepeatAction::GiveUp;
    int stepsToWait = 0;
    // The pool the attempt used is dropped before acting: a dead pooled connection, or a
    // connection attempt Qt would keep for the next request.
    bool retirePool = false;
};

RepeatDecision decideRepeat(const FailedAttempt &attempt);

// Repeats when the caller named none: 3; a cacheable read 1, or 0 when it joined a request that
// got no reply or was abandoned on this same base URL.
int defaultMaxRetries(std::optional<int> requested, bool cacheable, bool joinedEmpty, bool abandonedHere);

} // namespace tv
