#pragma once
// Timers and frame-driven animations on tv::Clock, so a test's virtual clock drives every
// banner, settle and spin animation of the kit.
#include <chrono>
#include <functional>

#include "core/clock.h"

namespace tv {

// The kit's timers are the clock's scoped timers: safe when a test replaces or drops the clock.
using KitTimer = ScopedTimer;

// Runs a value from 0 to 1 over a duration (frames every 16 ms of clock time), optionally
// repeating. onValue sees the linear value; onDone runs once when a non-repeating run ends.
class ClockAnimation {
public:
    static constexpr Millis kFrame{16};

    void start(Millis duration, std::function<void(double)> onValue, std::function<void()> onDone = {}, bool repeat = false);
    // Stops without calling onDone; the listeners are dropped. The value stays where it was.
    void stop();
    // Stops and sets the value back to 0.
    void reset()
    {
        stop();
        m_value = 0;
    }
    bool isRunning() const { return m_timer.isActive(); }
    double value() const { return m_value; }

private:
    void tick();

    KitTimer m_timer;
    Clock *m_clock = nullptr;
    std::chrono::nanoseconds m_start{0};
    Millis m_duration{0};
    bool m_repeat = false;
    double m_value = 0;
    std::function<void(double)> m_onValue;
    std::function<void()> m_onDone;
};

} // namespace tv
