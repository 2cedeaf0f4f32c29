#pragma once
// The outcome of one screen-level call, and the runners that give every such call a 30 s limit
// and an English failure text.
#include <chrono>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "core/clock.h"

namespace tv {

// Thrown by a screen-level call that met a reply dropped because the account scope it was sent
// in ended (another account signed in, or the session ended). The runners end such a call with a
// dropped result: no error text, no banner; nothing of it reaches a screen.
class ScopeEnded : public std::exception {
public:
    const char *what() const noexcept override { return "account scope ended"; }
};

template <typename T = void>
class ApiResult {
public:
    // An empty failure; only there so results can be held before they are known (QCoro::waitFor).
    ApiResult() = default;

    static ApiResult success(T value)
    {
        ApiResult r;
        r.m_value.emplace(std::move(value));
        return r;
    }
    static ApiResult failure(QString errorMessage)
    {
        ApiResult r;
        r.m_errorMessage = std::move(errorMessage);
        return r;
    }
    // A failure that says nothing: the call's account scope ended.
    static ApiResult dropped()
    {
        ApiResult r;
        r.m_dropped = true;
        return r;
    }

    bool isSuccess() const { return m_value.has_value(); }
    const std::optional<T> &value() const { return m_value; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isDropped() const { return m_dropped; }

private:
    std::optional<T> m_value;
    std::optional<QString> m_errorMessage;
    bool m_dropped = false;
};

// For calls that give nothing but success or failure.
template <>
class ApiResult<void> {
public:
    ApiResult() = default;

    static ApiResult success()
    {
        ApiResult r;
        r.m_success = true;
        return r;
    }
    static ApiResult failure(QString errorMessage)
    {
        ApiResult r;
        r.m_errorMessage = std::move(errorMessage);
        return r;
    }
    // A failure that says nothing: the call's account scope ended.
    static ApiResult dropped()
    {
        ApiResult r;
        r.m_dropped = true;
        return r;
    }

    bool isSuccess() const { return m_success; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isDropped() const { return m_dropped; }

private:
    bool m_success = false;
    std::optional<QString> m_errorMessage;
    bool m_dropped = false;
};

// How long runApiCall waits for a call.
inline constexpr Millis kApiCallTimeLimit = std::chrono::seconds(30);

// The error banner of runApiCall. The banner messenger installs it; without it no banner shows.
using ErrorBannerHook = std::function<void(QObject *context, const QString &message)>;
void setErrorBannerHook(ErrorBannerHook hook);

namespace api_result_detail {

// The failure text for whatever a call threw.
QString failureTextOf(std::exception_ptr error);
// The failure text when the time limit passes first.
QString timeoutText();
void showErrorBanner(QObject *context, const QString &message);

template <typename Task>
struct TaskValue; // a call factory must return a QCoro::Task
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

// Shared by the timer, the running call and the waiting runner; the first outcome wins.
template <typename T>
struct Race {
    std::optional<ApiResult<T>> outcome;
    std::coroutine_handle<> waiter;
    Clock *clock = nullptr;
    TimerId timer = 0;

    void settle(ApiResult<T> result)
    {
        if (outcome)
            return; // a late outcome: dropped
        outcome.emplace(std::move(result));
        if (const TimerId id = std::exchange(timer, 0); id != 0 && clock == &Clock::instance())
            clock->cancelTimer(id);
        if (auto h = std::exchange(waiter, nullptr))
            h.resume();
    }
};

template <typename T>
struct RaceAwaiter {
    explicit RaceAwaiter(std::shared_ptr<Race<T>> r) : race(std::move(r)) {}
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { race->waiter = h; }
    ApiResult<T> await_resume() { return std::move(*race->outcome); }
};

// Runs the call to its end, whenever that is. Its frame keeps the factory (and what it
// captured) alive for as long as the call runs, also after the runner has given up on it.
template <typename T, typename Call>
QCoro::Task<void> driveCall(std::shared_ptr<Race<T>> race, Call call)
{
    std::optional<ApiResult<T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::invoke(call);
            result = ApiResult<T>::success();
        } else {
            result = ApiResult<T>::success(co_await std::invoke(call));
        }
    } catch (const ScopeEnded &) {
        result = ApiResult<T>::dropped();
    } catch (...) {
        result = ApiResult<T>::failure(failureTextOf(std::current_exception()));
    }
    race->settle(std::move(*result));
}

} // namespace api_result_detail

// The value type of the task a call factory returns.
template <typename Call>
using ApiCallValue = typename api_result_detail::TaskValue<std::invoke_result_t<Call &>>::type;

// Starts the call (a factory returning a QCoro::Task) and waits for it at most 30 s. A time-out
// (the limit, or a TimeoutException of the call) fails with "Request timed out. Please try
// again."; any other failure with friendlyErrorMessage of the error. On failure the text is
// shown as an error banner when `showError` is set and `context` is still alive. The call is not
// cancelled at the limit: it runs on and its outcome is dropped. A call that throws ScopeEnded
// ends dropped (no text, no banner). Never throws.
template <typename Call, typename T = ApiCallValue<Call>>
QCoro::Task<ApiResult<T>> runApiCall(Call call, QPointer<QObject> context, bool showError)
{
    using namespace api_result_detail;
    auto race = std::make_shared<Race<T>>();
    race->clock = &Clock::instance();
    race->timer = race->clock->startTimer(kApiCallTimeLimit, [race] {
        race->timer = 0;
        race->settle(ApiResult<T>::failure(timeoutText()));
    });
    driveCall<T>(race, std::move(call)); // not awaited: it may outlive this runner

    // A named awaiter: GCC 12 destroys a braced temporary awaiter twice.
    RaceAwaiter<T> outcome(race);
    ApiResult<T> result = co_await outcome;
    if (!result.isSuccess() && !result.isDropped() && showError && context)
        showErrorBanner(context.data(), *result.errorMessage());
    co_return result;
}

// runApiCall between setLoading(true) and setLoading(false); the flag is reset also when the
// run throws. setLoading runs after a wait, so it must guard whatever it captured.
template <typename Call, typename T = ApiCallValue<Call>>
QCoro::Task<ApiResult<T>> runApiCallWithLoading(Call call, QPointer<QObject> context, std::function<void(bool)> setLoading,
                                                bool showError = true)
{
    if (setLoading)
        setLoading(true);
    std::optional<ApiResult<T>> result;
    std::exception_ptr error;
    try {
        result = co_await runApiCall(std::move(call), context, showError);
    } catch (...) {
        error = std::current_exception();
    }
    if (setLoading)
        setLoading(false);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*result);
}

} // namespace tv
