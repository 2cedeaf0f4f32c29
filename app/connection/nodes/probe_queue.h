#pragma once
// The one queue all network probes go through: a bounded number run at once, interactive work
// goes first while background work keeps slots, one task per key shared by all its callers,
// and a task that nobody waits for any more is aborted.
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "connection/nodes/probe_signals.h"
#include "core/clock.h"

namespace tv {

class ProbeQueue {
public:
    using Value = std::optional<std::any>;
    // Runs a probe; it should stop at the signal's abort. A capturing lambda is fine: the queue
    // keeps the function alive until the body ends.
    using Body = std::function<QCoro::Task<Value>(std::shared_ptr<ProbeAbortSignal>)>;

    static constexpr int defaultSlots = 6;
    static constexpr Millis defaultTaskLimit = std::chrono::seconds(12);

    explicit ProbeQueue(int slotCount = defaultSlots, Millis taskLimit = defaultTaskLimit);
    ~ProbeQueue();
    ProbeQueue(const ProbeQueue &) = delete;
    ProbeQueue &operator=(const ProbeQueue &) = delete;

    // The task's value for `key`, or none when the caller cancelled, the task was aborted, its
    // body failed or ran past the limit. A task already queued or running for `key` is shared
    // and this call's body is not used. Never throws.
    QCoro::Task<Value> run(const std::string &key, Body body, bool foreground, std::shared_ptr<CancelToken> token);
    // As run(), with none also when the value is not a T.
    template <typename T>
    QCoro::Task<std::optional<T>> runAs(const std::string &key, Body body, bool foreground, std::shared_ptr<CancelToken> token);

    int slotCount() const;
    int foregroundLimit() const; // slotCount - 2, at least 1
    int running() const;
    int runningForeground() const;
    std::size_t waitingForeground() const;
    std::size_t waitingBackground() const;
    bool hasTask(const std::string &key) const;

    struct State;

private:
    std::shared_ptr<State> m_state; // shared with running tasks, which may outlive the queue
};

// The process-wide queue, made on first use.
ProbeQueue &sharedProbeQueue();

namespace probe_detail {
template <typename T>
QCoro::Task<std::optional<T>> castValue(QCoro::Task<ProbeQueue::Value> task)
{
    ProbeQueue::Value value = co_await task;
    std::optional<T> out;
    if (value) {
        if (const T *typed = std::any_cast<T>(&*value))
            out = *typed;
    }
    co_return out;
}
} // namespace probe_detail

template <typename T>
QCoro::Task<std::optional<T>> ProbeQueue::runAs(const std::string &key, Body body, bool foreground,
                                                std::shared_ptr<CancelToken> token)
{
    return probe_detail::castValue<T>(run(key, std::move(body), foreground, std::move(token)));
}

} // namespace tv
