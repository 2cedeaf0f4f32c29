#pragma once
// Shared coroutine primitives: a one-shot completion with any number of waiters, a holder that
// lets concurrent callers share one running operation, combinators over lists of tasks, time
// limits, and the one way to start work that nobody awaits.
//
// Waiters are resumed synchronously, from complete()/fail() or from the clock's timer.
#include <algorithm>
#include <concepts>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "core/clock.h"
#include "core/errors.h"

namespace tv {

// The text of an error: what() of a std::exception, "unknown error" otherwise, empty for null.
QString errorText(std::exception_ptr error);

// Runs a task nobody awaits; an exception it ends with is logged as `tag` + its text
// (QCoro would drop it silently). `tag` is a log prefix such as "[Dashboard] ".
void fireAndForget(QCoro::Task<void> task, QString tag);

namespace async_detail {

struct Waiter {
    std::coroutine_handle<> handle;
    bool timedOut = false;
    ScopedTimer timer;
};

template <typename T>
struct Stored {
    std::optional<T> value;
};
template <>
struct Stored<void> {
};

template <typename T>
struct CompletionState : Stored<T> {
    bool done = false;
    std::exception_ptr error;
    std::vector<Waiter *> waiters;

    void resumeWaiters()
    {
        std::vector<Waiter *> waiting = std::exchange(waiters, {});
        // All time-outs go first: a resumed waiter could advance a virtual clock.
        for (Waiter *w : waiting)
            w->timer.cancel();
        for (Waiter *w : waiting)
            w->handle.resume();
    }
};

template <typename T>
struct WaitAwaiter {
    CompletionState<T> *state;
    std::optional<Millis> timeout;
    Waiter *waiter; // lives in the waiting frame, so it outlives the armed timer

    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiter->handle = handle;
        state->waiters.push_back(waiter);
        if (timeout) {
            waiter->timer.start(*timeout, [self = waiter, s = state] {
                std::erase(s->waiters, self);
                self->timedOut = true;
                self->handle.resume();
            });
        }
    }
    void await_resume() const
    {
        if (waiter->timedOut)
            throw TimeoutException();
    }
};

// A free coroutine holding the state by value: the Completion handle may be gone meanwhile.
template <typename T>
QCoro::Task<T> waitOn(std::shared_ptr<CompletionState<T>> state, std::optional<Millis> timeout)
{
    Waiter waiter;
    co_await WaitAwaiter<T>{state.get(), timeout, &waiter};
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) {
        // A copy: QCoro moves the returned lvalue, and other waiters still need the value.
        T value = *state->value;
        co_return value;
    }
}

} // namespace async_detail

template <typename T>
class CompletionBase {
public:
    // Fails every waiter with `error`. False (and ignored) when already completed.
    bool fail(std::exception_ptr error)
    {
        if (m_state->done)
            return false;
        if (!error)
            error = std::make_exception_ptr(Exception("completion failed without an error"));
        m_state->error = std::move(error);
        settle();
        return true;
    }
    template <typename E>
    requires std::derived_from<std::decay_t<E>, std::exception>
    bool fail(const E &error) { return fail(std::make_exception_ptr(error)); }

    bool isCompleted() const { return m_state->done; }
    bool hasFailed() const { return m_state->done && m_state->error != nullptr; }
    std::size_t waiterCount() const { return m_state->waiters.size(); }
    // Whether two handles share one completion.
    bool isSameAs(const CompletionBase &other) const { return m_state == other.m_state; }

    // The value (or the failure) once completed; immediately when already completed.
    QCoro::Task<T> wait() const { return async_detail::waitOn<T>(m_state, std::nullopt); }
    // As wait(), but this waiter alone gives up with TimeoutException after `timeout`.
    QCoro::Task<T> wait(Millis timeout) const { return async_detail::waitOn<T>(m_state, timeout); }

protected:
    void settle()
    {
        auto keep = m_state; // a resumed waiter may destroy this handle
        keep->done = true;
        keep->resumeWaiters();
    }

    std::shared_ptr<async_detail::CompletionState<T>> m_state = std::make_shared<async_detail::CompletionState<T>>();
};

// A one-shot result. Copies are handles to the same completion.
template <typename T = void>
class Completion : public CompletionBase<T> {
public:
    // Completes every waiter with a copy of `value`. False (and ignored) when already completed.
    bool complete(T value)
    {
        if (this->m_state->done)
            return false;
        this->m_state->value.emplace(std::move(value));
        this->settle();
        return true;
    }
};

template <>
class Completion<void> : public CompletionBase<void> {
public:
    bool complete()
    {
        if (m_state->done)
            return false;
        settle();
        return true;
    }
};

namespace async_detail {

template <typename T>
struct FlightSlot {
    std::optional<Completion<T>> current;
};

template <typename T, typename Factory>
QCoro::Task<void> driveFlight(std::shared_ptr<FlightSlot<T>> slot, Completion<T> done, Factory factory)
{
    // The factory lives in this frame until the operation ends, so even a capturing lambda
    // coroutine is safe here.
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::invoke(factory);
            value.emplace(true);
        } else {
            value.emplace(co_await std::invoke(factory));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before the waiters run, so one that calls run() again starts a fresh operation.
    if (slot->current && slot->current->isSameAs(done))
        slot->current.reset();
    if (error) {
        done.fail(error);
    } else if constexpr (std::is_void_v<T>) {
        done.complete();
    } else {
        done.complete(std::move(*value));
    }
}

template <typename T>
QCoro::Task<void> completeFrom(QCoro::Task<T> task, Completion<T> done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            done.complete();
        } else {
            done.complete(co_await task);
        }
    } catch (...) {
        done.fail(std::current_exception());
    }
}

template <typename T>
struct FirstRace {
    explicit FirstRace(std::size_t n) : ended(n) {}
    std::vector<std::optional<std::optional<T>>> ended; // outer: finished; inner: its value
    std::size_t next = 0;                               // every task before it ended empty
    Completion<std::optional<T>> done;

    void decide()
    {
        while (next < ended.size() && ended[next]) {
            if (ended[next]->has_value()) {
                done.complete(*ended[next]);
                return;
            }
            ++next;
        }
        if (next == ended.size())
            done.complete(std::nullopt);
    }
};

template <typename T>
QCoro::Task<void> driveFirst(std::shared_ptr<FirstRace<T>> race, std::size_t index, QCoro::Task<std::optional<T>> task)
{
    std::optional<T> value;
    try {
        value = co_await task;
    } catch (...) {
        value.reset(); // a failed task gives no value
    }
    race->ended[index].emplace(std::move(value));
    race->decide();
}

template <typename T>
QCoro::Task<void> discardValue(QCoro::Task<T> task)
{
    co_await task;
}

} // namespace async_detail

template <typename T>
requires(!std::is_void_v<T>) void fireAndForget(QCoro::Task<T> task, QString tag)
{
    fireAndForget(async_detail::discardValue(std::move(task)), std::move(tag));
}

// Shares one running operation among concurrent callers: run() starts `factory()` (returning a
// QCoro::Task<T>) when none runs, else joins the running one. Every caller gets the same value
// or the same exception; the holder is clear again once the operation has ended.
template <typename T = void>
class SingleFlight {
public:
    template <typename Factory>
    QCoro::Task<T> run(Factory factory)
    {
        if (m_slot->current)
            return m_slot->current->wait();
        Completion<T> done;
        m_slot->current = done;
        async_detail::driveFlight<T>(m_slot, done, std::move(factory));
        return done.wait();
    }

    bool isRunning() const { return m_slot->current.has_value(); }

private:
    // Shared with the running operation, which may outlive this holder.
    std::shared_ptr<async_detail::FlightSlot<T>> m_slot = std::make_shared<async_detail::FlightSlot<T>>();
};

// The value of the first task in list order that gives one, known as soon as every earlier task
// has ended empty (a task that fails counts as empty); none when all are empty. Tasks still
// running after that go on, their results ignored.
template <typename T>
QCoro::Task<std::optional<T>> firstInOrder(std::vector<QCoro::Task<std::optional<T>>> tasks)
{
    auto race = std::make_shared<async_detail::FirstRace<T>>(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        async_detail::driveFirst<T>(race, i, std::move(tasks[i]));
    race->decide();
    return race->done.wait();
}

// Every task's result, in list order, once all have ended; when some failed, the first failure
// in list order is thrown (after all have ended).
template <typename T>
requires(!std::is_void_v<T>) QCoro::Task<std::vector<T>> all(std::vector<QCoro::Task<T>> tasks)
{
    std::vector<std::optional<T>> results(tasks.size());
    std::exception_ptr firstError;
    // The tasks already run side by side; awaiting them in order only collects them.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        try {
            results[i].emplace(co_await tasks[i]);
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
    std::vector<T> out;
    out.reserve(results.size());
    for (auto &r : results)
        out.push_back(std::move(*r));
    co_return out;
}

QCoro::Task<void> all(std::vector<QCoro::Task<void>> tasks);

// The task's result, or TimeoutException after `timeout`. The task is not cancelled: it runs on
// and a late result is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Millis timeout)
{
    Completion<T> done;
    async_detail::completeFrom<T>(std::move(task), done);
    return done.wait(timeout);
}

namespace async_detail {

struct Disconnects {
    QMetaObject::Connection connection;
    ~Disconnects() { QObject::disconnect(connection); }
};

} // namespace async_detail

// Resumes after the object's next emission of `signal`, from the event loop. qCoro's own signal
// wait is not safe here: a second emission already queued when the first resumes the wait calls
// into the freed awaiter. Here a late call finds the completion done and does nothing.
// The arguments are not kept. When the object goes first the wait never resumes, as with qCoro.
template <typename T, typename Signal>
QCoro::Task<void> nextEmission(T *object, Signal signal)
{
    Completion<> emitted;
    const async_detail::Disconnects guard{QObject::connect(
        object, signal, object, [emitted]() mutable { emitted.complete(); }, Qt::QueuedConnection)};
    co_await emitted.wait();
}

// Builds the vector the combinators take (Tasks cannot be copied out of an initializer list).
template <typename... Tasks>
auto taskList(Tasks &&...tasks)
{
    using TaskType = std::common_type_t<std::decay_t<Tasks>...>;
    std::vector<TaskType> list;
    list.reserve(sizeof...(tasks));
    (list.push_back(std::forward<Tasks>(tasks)), ...);
    return list;
}

} // namespace tv
