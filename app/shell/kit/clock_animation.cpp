/*
 * Derives progress from the clock time since start() instead of counting frames, so a late tick
 * jumps ahead and does not lengthen the run.
 */
#include "shell/kit/clock_animation.h"

#include <algorithm>
#include <cmath>

namespace tv {

void ClockAnimation::start(Millis duration, std::function<void(double)> onValue, std::function<void()> onDone, bool repeat)
{
    stop();
    m_clock = &Clock::instance();
    m_start = m_clock->monotonic();
    // At least 1 ms, since tick() divides by it.
    m_duration = std::max(duration, Millis(1));
    m_repeat = repeat;
    m_value = 0;
    m_onValue = std::move(onValue);
    m_onDone = std::move(onDone);
    m_timer.start(
        kFrame, [this] { tick(); }, true);
}

void ClockAnimation::stop()
{
    m_timer.cancel();
    m_onValue = nullptr;
    m_onDone = nullptr;
}

void ClockAnimation::tick()
{
    const double elapsed = std::chrono::duration<double, std::milli>(m_clock->monotonic() - m_start).count();
    const double ratio = elapsed / double(m_duration.count());
    if (m_repeat) {
        // Keeps the fraction only: 2.25 durations in, the value is 0.25.
        m_value = ratio - std::floor(ratio);
        if (m_onValue)
            m_onValue(m_value);
        return;
    }
    m_value = std::min(1.0, ratio);
    if (m_value >= 1.0) {
        m_timer.cancel();
        // Moved out before the calls, so a callback can start() a new run without its fresh
        // listeners being cleared here.
        auto onValue = std::move(m_onValue);
        auto onDone = std::move(m_onDone);
        m_onValue = nullptr;
        m_onDone = nullptr;
        if (onValue)
            onValue(1.0);
        if (onDone)
            onDone();
        return;
    }
    if (m_onValue)
        m_onValue(m_value);
}

} // namespace tv
