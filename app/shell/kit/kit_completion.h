#pragma once
// A one-shot event that coroutines can await. Waiters resume from the event loop, never
// inside complete(), so completing from a timer or a QML handler cannot re-enter them.
#include <coroutine>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

namespace tv {

class KitCompletion {
public:
    struct State {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

    KitCompletion() : m_state(std::make_shared<State>()) {}

    void complete()
    {
        if (m_state->done)
            return;
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto handle : waiters)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    bool isCompleted() const { return m_state->done; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state;
};

inline bool KitCompletion::Awaiter::await_ready() const noexcept { return state->done; }
inline void KitCompletion::Awaiter::await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }

} // namespace tv
