#pragma once
// Waiting in tests: run the event loop until a condition holds or a task has finished.
// (QCoro::waitFor never returns when the task throws, so tests use awaitTask instead.)
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoroTask>

namespace tv::test {

// Runs the event loop (and pending deletions) until `condition` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// Delivers what is already queued (resumes, queued calls, deferred deletions), so nothing a
// test started runs after its fixture is gone. Fixtures call it once their objects are reset.
void runQueuedWork();

namespace detail {

template <typename T>
struct AwaitState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <>
struct AwaitState<void> {
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

} // namespace detail

// Runs the event loop until `task` finishes; returns its value or rethrows its exception.
// Throws std::runtime_error when it has not finished within `timeoutMs`.
template <typename T>
T awaitTask(QCoro::Task<T> &&task, int timeoutMs = 10000)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::runInto(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace tv::test
