#pragma once
// One source of time for the whole process: wall time, monotonic time, sleeps and timers.
// Tests install a VirtualClock and advance it by hand, so long waits cost no real time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QCoroTask>

#include "core/instant.h"
#include "foundation/epoch.h"

namespace tv {

using Millis = std::chrono::milliseconds;
using TimerId = std::uint64_t;

class Clock {
public:
    virtual ~Clock() = default;

    // The process-wide clock: the real one unless a test installed another.
    static Clock &instance();
    // Installs `clock` as the process-wide clock (not owned); nullptr restores the real clock.
    static void setInstance(Clock *clock);

    // Wall time now, as a UTC instant.
    virtual Instant now() const = 0;
    // Monotonic time since an arbitrary origin; use it for elapsed-time checks.
    virtual std::chrono::nanoseconds monotonic() const = 0;

    // Runs `callback` on the event loop after `delay` (again every `delay` when periodic).
    // Returns an id for cancelTimer; never 0.
    virtual TimerId startTimer(Millis delay, std::function<void()> callback, bool periodic = false) = 0;
    // Cancels a pending timer; unknown or finished ids are ignored.
    virtual void cancelTimer(TimerId id) = 0;

    // Completes after `delay` (on the event loop).
    QCoro::Task<void> sleepFor(Millis delay);

    // Expires when this clock is destroyed, so holders of its timer ids know not to touch it.
    Lifetime::Token lifetime() const { return m_lifetime.token(); }

private:
    Lifetime m_lifetime;
};

// A timer owned by an object: cancelled when this goes away or is restarted.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ~ScopedTimer() { cancel(); }
    ScopedTimer(const ScopedTimer &) = delete;
    ScopedTimer &operator=(const ScopedTimer &) = delete;

    void start(Millis delay, std::function<void()> callback, bool periodic = false);
    void cancel();
    bool isActive() const;

private:
    TimerId m_id = 0;
    // Alive while the callback may still run: ended once a one-shot timer fired.
    Lifetime::Token m_pending;
    // The clock the timer runs on: Clock::instance() may change before the timer is cancelled.
    Clock *m_clock = nullptr;
    Lifetime::Token m_clockLifetime;
};

// Virtual time for tests: nothing fires until advance(); due timers fire in time order
// (ties in the order they were started), each seeing now() at its own due time.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(Instant start = Instant::fromMillisSinceEpoch(1767225600000, true));
    ~VirtualClock() override;
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    Instant now() const override;
    std::chrono::nanoseconds monotonic() const override;
    TimerId startTimer(Millis delay, std::function<void()> callback, bool periodic = false) override;
    void cancelTimer(TimerId id) override;

    // Moves time forward by `by`, firing every timer that falls due on the way. Between firings
    // it drains posted events, so coroutines resumed by one timer can start the next ones.
    void advance(Millis by);
    // Sets the wall time without touching monotonic time or timers (a clock set back or forward).
    void setWallTime(Instant wall);
    // Number of timers still pending.
    std::size_t pendingTimers() const;

private:
    struct Impl;
    Impl *d;
};

// The current clock's wall time in milliseconds since the epoch.
inline std::int64_t epochMillisNow() { return Clock::instance().now().millisSinceEpoch(); }

} // namespace tv
