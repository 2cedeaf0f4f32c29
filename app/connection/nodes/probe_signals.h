#pragma once
// Cooperative cancellation for probes: a caller's CancelToken (one may serve a whole pass) and
// a probe task's own ProbeAbortSignal. Callbacks run once, in order; their errors are ignored.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tv {

namespace probe_detail {

class CallbackList {
public:
    using Id = std::uint64_t;
    // Runs `callback` at once when already fired (and answers 0), else keeps it.
    Id add(std::function<void()> callback);
    void remove(Id id);
    // Once only: sets the flag, runs the callbacks kept on a copy of the list, then clears it.
    void fire();
    bool fired() const { return m_fired; }
    std::size_t size() const { return m_callbacks.size(); }

private:
    static void runIgnoringErrors(const std::function<void()> &callback);

    bool m_fired = false;
    Id m_next = 1;
    std::map<Id, std::function<void()>> m_callbacks; // ids grow, so this is insertion order
};

} // namespace probe_detail

class CancelToken {
public:
    using HookId = probe_detail::CallbackList::Id;
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

    bool cancelled() const { return m_list.fired(); }
    void cancel() { m_list.fire(); }
    HookId registerCallback(std::function<void()> callback) { return m_list.add(std::move(callback)); }
    void unregister(HookId id) { m_list.remove(id); }
    std::size_t callbackCount() const { return m_list.size(); }

private:
    probe_detail::CallbackList m_list;
};

class ProbeAbortSignal {
public:
    using HookId = probe_detail::CallbackList::Id;
    static std::shared_ptr<ProbeAbortSignal> create() { return std::make_shared<ProbeAbortSignal>(); }

    bool aborted() const { return m_list.fired(); }
    void abort() { m_list.fire(); }
    HookId onAbort(std::function<void()> callback) { return m_list.add(std::move(callback)); }
    void removeAbortCallback(HookId id) { m_list.remove(id); }

private:
    probe_detail::CallbackList m_list;
};

} // namespace tv
