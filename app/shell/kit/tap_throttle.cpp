/*
 * Keeps, for the whole process, the time each key was last accepted. With 500 ms, a tap 499 ms
 * after the accepted one is refused and one at 500 ms passes.
 */
#include "shell/kit/tap_throttle.h"

#include <chrono>

#include <QHash>

namespace tv {
namespace {

QHash<QString, std::chrono::nanoseconds> &lastAccepted()
{
    static QHash<QString, std::chrono::nanoseconds> map;
    return map;
}

} // namespace

bool TapThrottle::allow(const QString &key, Millis interval)
{
    const auto now = Clock::instance().monotonic();
    auto &map = lastAccepted();
    const auto it = map.constFind(key);
    if (it != map.constEnd() && now - *it < interval)
        return false;
    map.insert(key, now);
    return true;
}

void TapThrottle::resetForTests() { lastAccepted().clear(); }

} // namespace tv
