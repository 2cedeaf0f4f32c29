#pragma once
// The host's exit: queued work neither runs on a half-destroyed object nor leaks.

namespace tv {

// After the event loop's last turn, while the window and the App's objects still stand: delivers
// what is still queued (coroutine resumes, queued calls, deferred deletions), so that work ends
// or is freed instead of being dropped with its coroutine frames at exit.
void finishQueuedWork();

// Once the window and engine are gone: only the deletions they left queued; no resume runs then.
void finishDeferredDeletes();

} // namespace tv
