/*
 * Keeps callbacks by id until fire() runs them; ids start at 1, so 0 can stand for nothing kept.
 */
#include "connection/nodes/probe_signals.h"

namespace tv::probe_detail {

CallbackList::Id CallbackList::add(std::function<void()> callback)
{
    if (m_fired) {
        runIgnoringErrors(callback);
        return 0;
    }
    const Id id = m_next++;
    m_callbacks.emplace(id, std::move(callback));
    return id;
}

void CallbackList::remove(Id id)
{
    if (id == 0)
        return;
    m_callbacks.erase(id);
}

void CallbackList::fire()
{
    if (m_fired)
        return;
    // The flag is set and the list moved out before the loop, so a callback may add, remove or
    // fire again without disturbing it.
    m_fired = true;
    const auto callbacks = std::exchange(m_callbacks, {});
    for (const auto &entry : callbacks)
        runIgnoringErrors(entry.second);
}

void CallbackList::runIgnoringErrors(const std::function<void()> &callback)
{
    try {
        callback();
    } catch (...) {
        // One failing callback must not stop the others.
    }
}

} // namespace tv::probe_detail
