/*
 * Holds the process-wide flag and counters behind AppEnding as atomics in one shared State, so
 * threads use them without a lock.
 */
#include "foundation/app_ending.h"

namespace tv {
namespace {

struct State {
    std::atomic<bool> ending{false};
    // Indexed by the number of a Start value, 0 to 2; a fourth value needs a larger array.
    std::atomic<int> starts[3]{};
    std::atomic<int> running{0};
};

// Never destroyed: threads may still ask while the process's exit handlers run.
State &state()
{
    static auto *s = new State();
    return *s;
}

} // namespace

void AppEnding::begin() { state().ending.store(true); }

bool AppEnding::ending() { return state().ending.load(); }

void AppEnding::noteStart(Start what)
{
    if (ending())
        ++state().starts[static_cast<int>(what)];
}

int AppEnding::startsWhileEnding(Start what) { return state().starts[static_cast<int>(what)].load(); }

AppEnding::Running::Running() { ++state().running; }

AppEnding::Running::~Running() { --state().running; }

int AppEnding::running() { return state().running.load(); }

// Leaves `running` alone: live Running objects still count themselves down, and a zero here would
// turn negative.
void AppEnding::resetForTests()
{
    State &s = state();
    s.ending.store(false);
    for (auto &count : s.starts)
        count.store(0);
}

} // namespace tv
