#pragma once
// The application is ending: once the host's event loop is over, work that still resumes (a
// window's destruction, queued frames, a failed request's repeat) starts nothing new: no
// request, host look-up or thread. What started anyway is counted, for the host's exit report.
#include <atomic>

namespace tv {

class AppEnding {
public:
    enum class Start { request, lookup, thread };

    // Once the event loop has ended (the host); from then on the application is ending.
    static void begin();
    static bool ending();

    // A start seen while ending (counted only then); any thread may note one.
    static void noteStart(Start what);
    static int startsWhileEnding(Start what);

    // Work on a thread of its own that nothing can stop (a host-name look-up): counted while it
    // runs, so the host knows whether any would outlive it.
    class Running {
    public:
        Running();
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;
    };
    static int running();

    // Tests: not ending, no starts counted.
    static void resetForTests();
};

} // namespace tv
