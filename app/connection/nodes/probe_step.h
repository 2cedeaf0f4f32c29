#pragma once
// One step of a probe bounded by a time limit and an abort signal. Whichever comes first
// settles it; a value the step delivers afterwards goes to the late-value handler, so a
// connection that arrives too late is destroyed on arrival.
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>

#include "connection/nodes/probe_signals.h"
#include "core/async.h"
#include "core/clock.h"

namespace tv {

template <typename T>
struct ProbeStepResult {
    std::optional<QString> status; // none: success; else "timeout", "aborted" or "error"
    std::optional<T> value;
};

namespace probe_detail {

template <typename T>
struct StepRace {
    Completion<ProbeStepResult<T>> done;
    ScopedTimer timer;
    std::function<void(T)> late;
    std::shared_ptr<ProbeAbortSignal> signal;
    ProbeAbortSignal::HookId hook = 0;

    void settle(ProbeStepResult<T> result)
    {
        if (done.isCompleted())
            return;
        timer.cancel();
        if (signal && hook != 0)
            signal->removeAbortCallback(std::exchange(hook, 0));
        done.complete(std::move(result));
    }
};

template <typename T>
QCoro::Task<void> driveStep(QCoro::Task<T> step, std::shared_ptr<StepRace<T>> race)
{
    std::optional<T> value;
    try {
        value.emplace(co_await step);
    } catch (...) {
        race->settle({QStringLiteral("error"), std::nullopt});
        co_return;
    }
    if (!race->done.isCompleted()) {
        race->settle({std::nullopt, std::move(value)});
    } else if (race->late) {
        try {
            race->late(std::move(*value));
        } catch (...) {
        }
    }
}

} // namespace probe_detail

template <typename T>
QCoro::Task<ProbeStepResult<T>> awaitProbeStep(QCoro::Task<T> step, std::optional<Millis> limit,
                                               std::shared_ptr<ProbeAbortSignal> abort, std::function<void(T)> late = {})
{
    auto race = std::make_shared<probe_detail::StepRace<T>>();
    race->late = std::move(late);
    race->signal = abort;
    std::weak_ptr<probe_detail::StepRace<T>> weak = race;
    if (limit) {
        race->timer.start(*limit, [weak] {
            if (auto r = weak.lock())
                r->settle({QStringLiteral("timeout"), std::nullopt});
        });
    }
    if (abort) {
        race->hook = abort->onAbort([weak] {
            if (auto r = weak.lock())
                r->settle({QStringLiteral("aborted"), std::nullopt});
        });
    }
    auto result = race->done.wait();
    fireAndForget(probe_detail::driveStep<T>(std::move(step), race), QStringLiteral("[ProbeStep] "));
    return result;
}

} // namespace tv
