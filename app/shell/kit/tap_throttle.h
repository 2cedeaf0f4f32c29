#pragma once
// Ignores repeated taps on the same control within an interval. Elapsed time is monotonic, so
// a wall clock set back never blocks a button.
#include <QString>

#include "core/clock.h"

namespace tv {

class TapThrottle {
public:
    static constexpr Millis kDefaultInterval{500};

    // True when no tap with this key was accepted within the interval; then records this one.
    // A refused tap does not extend the window.
    static bool allow(const QString &key, Millis interval = kDefaultInterval);
    static void resetForTests();
};

} // namespace tv
