#include "shutdown.h"

#include <cstdio>
#include <thread>

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>

#include "foundation/app_ending.h"

namespace tv {

namespace {

// Queued work can queue more (a resume that deletes its dialog later); a few rounds, not a loop
// that a resume re-posting itself would never leave.
constexpr int kRounds = 4;

} // namespace

void armExitDeadline(std::chrono::milliseconds budget, std::function<int()> finalStatus)
{
    try {
        std::thread([budget, finalStatus = std::move(finalStatus)] {
            std::this_thread::sleep_for(budget);
            const int status = finalStatus ? finalStatus() : 0;
            std::fprintf(stderr,
                         "[Tarnvale] The exit is still held %lld ms after the window closed (pending work, such as a "
                         "host-name look-up); ending now.\n",
                         static_cast<long long>(budget.count()));
            // The exit report stands on this road too: what started late is counted until now.
            reportStartsWhileEnding();
            std::fflush(nullptr);
            ::_exit(status);
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the exit takes as long as it takes.
    }
}

void finishQueuedWork()
{
    for (int round = 0; round < kRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void finishDeferredDeletes()
{
    for (int round = 0; round < kRounds; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void endNowIfWorkStillRuns(int status)
{
    const int running = AppEnding::running();
    if (running == 0)
        return;
    std::fprintf(stderr, "[Tarnvale] %d host-name look-up(s) still wait for the resolver; ending without the exit handlers.\n",
                 running);
    std::fflush(nullptr);
    ::_exit(status);
}

void reportStartsWhileEnding()
{
    using Start = AppEnding::Start;
    std::fprintf(stderr, "[Tarnvale] Started after the event loop ended: %d requests, %d host look-ups, %d threads\n",
                 AppEnding::startsWhileEnding(Start::request), AppEnding::startsWhileEnding(Start::lookup),
                 AppEnding::startsWhileEnding(Start::thread));
    std::fflush(stderr);
}

} // namespace tv
