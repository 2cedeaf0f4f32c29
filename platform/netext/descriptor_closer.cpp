#include "descriptor_closer.h"

#include <chrono>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::netext {

struct DescriptorCloser::State {
    explicit State(std::size_t maxPendingPerOwner) : maxPendingPerOwner(maxPendingPerOwner) {}
    const std::size_t maxPendingPerOwner;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::pair<int, unsigned>> queue; // guarded by mutex
    std::map<unsigned, std::size_t> pending;    // guarded by mutex; queued or being closed
    bool closing = false;                       // guarded by mutex
    bool stopping = false;                      // guarded by mutex
};

namespace {

// How long the owner's end waits for queued closes before leaving them to the worker.
constexpr auto kStopWait = std::chrono::seconds(1);

} // namespace

DescriptorCloser::DescriptorCloser(std::size_t maxPendingPerOwner)
    : m_state(std::make_shared<State>(maxPendingPerOwner)), m_worker(run, m_state)
{
}

DescriptorCloser::~DescriptorCloser()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->wake.notify_all();
    const bool done = m_state->idle.wait_for(lock, kStopWait, [this] { return m_state->queue.empty() && !m_state->closing; });
    lock.unlock();
    // The worker ends once its queue is empty; one stuck in a close holds the state on its own.
    if (done)
        m_worker.join();
    else
        m_worker.detach();
}

void DescriptorCloser::release(int fd, unsigned owner)
{
    if (fd < 0)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.emplace_back(fd, owner);
        ++m_state->pending[owner];
    }
    m_state->wake.notify_one();
}

void DescriptorCloser::releaseSocket(int fd, unsigned owner)
{
    if (fd < 0)
        return;
    // Nothing arrives after the shutdown, so an empty receive queue stays empty and holds no
    // descriptor: closing it cannot block.
    ::shutdown(fd, SHUT_RDWR);
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) {
        ::close(fd);
        return;
    }
    release(fd, owner);
}

bool DescriptorCloser::saturated(unsigned owner) const { return pending(owner) >= m_state->maxPendingPerOwner; }

std::size_t DescriptorCloser::pending(unsigned owner) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->pending.find(owner);
    return it == m_state->pending.end() ? 0 : it->second;
}

std::size_t DescriptorCloser::pending() const
{
    std::lock_guard lock(m_state->mutex);
    std::size_t all = 0;
    for (const auto &[owner, count] : m_state->pending)
        all += count;
    return all;
}

void DescriptorCloser::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty()) {
            state->idle.notify_all();
            return;
        }
        const auto [fd, owner] = state->queue.front();
        state->queue.pop_front();
        state->closing = true;
        lock.unlock();
        ::close(fd);
        lock.lock();
        state->closing = false;
        if (--state->pending[owner] == 0)
            state->pending.erase(owner);
        if (state->queue.empty())
            state->idle.notify_all();
    }
}

} // namespace tv::netext
