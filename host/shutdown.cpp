#include "shutdown.h"

#include <QCoreApplication>
#include <QEvent>

namespace tv {

namespace {

// Queued work can queue more (a resume that deletes its dialog later); a few rounds, not a loop
// that a resume re-posting itself would never leave.
constexpr int kRounds = 4;

} // namespace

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

} // namespace tv
