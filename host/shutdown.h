#pragma once
// The host's exit: queued work neither runs on a half-destroyed object nor leaks, and nothing
// keeps a closed window's process alive.
#include <chrono>
#include <functional>

namespace tv {

// Once the event loop has ended: the process ends `budget` later with the status `finalStatus`
// gives then, unless it has ended by itself. Work that nobody awaits any more must not hold it:
// the application object waits, as it goes, for every host-name look-up in Qt's pool (a backend
// or discovery address whose resolver does not answer), up to the resolver's time-out.
void armExitDeadline(std::chrono::milliseconds budget, std::function<int()> finalStatus);

// After the event loop's last turn, while the window and the App's objects still stand: delivers
// what is still queued (coroutine resumes, queued calls, deferred deletions), so that work ends
// or is freed instead of being dropped with its coroutine frames at exit.
void finishQueuedWork();

// Once the window and engine are gone: only the deletions they left queued; no resume runs then.
void finishDeferredDeletes();

// One line on standard error: the requests, host look-ups and threads started since the event
// loop ended (none, when every late road holds).
void reportStartsWhileEnding();

// A host-name look-up the resolver still holds cannot be stopped, and its thread would run on
// while the process's exit handlers free what it may touch: the process ends at once instead,
// with `status`. Returns when no such work runs.
void endNowIfWorkStillRuns(int status);

} // namespace tv
