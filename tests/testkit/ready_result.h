#pragma once
// The outcome of a task that has already ended. QCoro::waitFor is no help for a task that
// failed: its nested event loop never quits when the awaited task throws.
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QCoroTask>

namespace tv::testing {

namespace detail {

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> &task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> &value,
                          std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value.emplace(true);
        } else {
            value.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

// Returns the task's value or rethrows its failure; throws std::logic_error while it still runs.
template <typename T>
T resultOf(QCoro::Task<T> &task)
{
    if (!task.isReady())
        throw std::logic_error("task has not ended");
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    auto collecting = detail::collect(task, value, error); // ends at once: the task is ready
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace tv::testing
