#include "backend/repeat_policy.h"

namespace tv {

RepeatDecision decideRepeat(const FailedAttempt &a)
{
    const auto afterStep = [&](bool retirePool) {
        if (a.retry && a.attempt < a.maxRetries)
            return RepeatDecision{RepeatAction::RepeatAfterStep, a.attempt + 1, retirePool};
        return RepeatDecision{RepeatAction::GiveUp, 0, retirePool};
    };
    switch (a.failure) {
    case AttemptFailure::Timeout:
        // A write that timed out may have been carried out: it is never sent again.
        if (a.writes)
            return {};
        return afterStep(false);
    case AttemptFailure::Client: {
        if (a.aborted)
            return {};
        // Only a write that provably never left this machine may go again.
        if (a.writes && a.mayHaveReachedServer)
            return {RepeatAction::GiveUp, 0, a.connectTimeout};
        // A dead pooled connection is the usual cause: a fresh pool, at once, within the same
        // attempt's time. Once, and only for the first attempt.
        if (a.retry && a.attempt == 0 && !a.fastRetried && !a.connectTimeout && a.remaining >= a.fastResendMinimum)
            return {RepeatAction::FastResend, 0, true};
        // Qt keeps a connection attempt that hung for the pool's next request: the repeat gets a
        // fresh pool, so its own connect time-out starts with its own connection.
        return afterStep(a.connectTimeout);
    }
    case AttemptFailure::Format:
    case AttemptFailure::Other:
        break;
    }
    return {};
}

int defaultMaxRetries(std::optional<int> requested, bool cacheable, bool joinedEmpty, bool abandonedHere)
{
    if (requested)
        return *requested;
    if (!cacheable)
        return 3;
    return joinedEmpty || abandonedHere ? 0 : 1;
}

} // namespace tv
