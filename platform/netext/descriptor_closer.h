#pragma once
// Closes descriptors on a thread of its own. A close that drops the last reference may block (a
// socket lingering over a stuck send queue, a file on a stalled FUSE mount, a socket whose queue
// still holds passed descriptors), and descriptors that peers hand over must never hold up the
// event loop that serves everyone else. Pending closes are counted per owner so that one owner's
// stuck closes can be told apart and refused more.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tv::netext {

class DescriptorCloser {
public:
    explicit DescriptorCloser(std::size_t maxPendingPerOwner);
    // Waits a moment for the closes still queued; a stuck one is left to the process's end.
    ~DescriptorCloser();
    DescriptorCloser(const DescriptorCloser &) = delete;
    DescriptorCloser &operator=(const DescriptorCloser &) = delete;

    // Takes `fd` and closes it later on the closer's thread.
    void release(int fd, unsigned owner);
    // Ends a connected socket of ours: the peer learns at once; the close itself is queued only
    // while the socket still holds unread input (which may carry descriptors).
    void releaseSocket(int fd, unsigned owner);
    // Whether `owner` has more closes waiting than it may.
    bool saturated(unsigned owner) const;
    std::size_t pending(unsigned owner) const;
    // Of all owners.
    std::size_t pending() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_worker;
};

} // namespace tv::netext
