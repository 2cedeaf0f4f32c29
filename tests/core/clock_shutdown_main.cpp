// The real clock at the end of the process: timers still pending when the application object
// goes are stopped and freed with their callbacks (and whatever those hold), and timers that
// fired or were cancelled without another event-loop turn are freed too.
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QEventLoop>

#include "core/clock.h"

int main(int argc, char **argv)
{
    std::weak_ptr<int> pending, cancelled, fired;
    {
        QCoreApplication app(argc, argv);
        tv::Clock &clock = tv::Clock::instance();
        auto hold = [](std::weak_ptr<int> &watch) {
            auto held = std::make_shared<int>(0);
            watch = held;
            return [held] { ++*held; };
        };
        clock.startTimer(tv::Millis(3600 * 1000), hold(pending));
        clock.cancelTimer(clock.startTimer(tv::Millis(3600 * 1000), hold(cancelled)));
        clock.startTimer(tv::Millis(0), hold(fired));
        // One turn: the zero timer fires; its deletion is deferred to a turn that never comes.
        while (fired.lock() && *fired.lock() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    int failures = 0;
    for (const auto &[name, watch] :
         {std::pair{"pending", &pending}, std::pair{"cancelled", &cancelled}, std::pair{"fired", &fired}}) {
        if (!watch->expired()) {
            std::printf("the %s timer's callback outlived the application object\n", name);
            ++failures;
        }
    }
    if (failures == 0)
        std::printf("every timer freed with the application object\n");
    return failures == 0 ? 0 : 1;
}
