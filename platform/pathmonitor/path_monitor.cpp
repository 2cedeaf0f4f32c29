/*
 * Turns route-change notifications into calls of a handler, but only when the resulting path
 * differs from the one last reported. Each start creates a Runner that its thread shares, so
 * descriptors and handler outlive the monitor if it is cancelled from inside a callback. The
 * thread sleeps in poll on two descriptors: the route socket, which prompts a fresh read through
 * currentPath, and an eventfd, by which cancel ends the loop.
 */
#include "pathmonitor/path_monitor.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "services/default_routes.h"

namespace tv {

struct PathMonitor::Runner {
    std::function<void(const NetworkPath &)> handler;
    std::atomic<bool> cancelled{false};
    int wake = -1;
    int events = -1;
    std::thread thread;

    ~Runner()
    {
        if (events >= 0)
            ::close(events);
        if (wake >= 0)
            ::close(wake);
    }

    // An empty `last` means nothing has been reported yet, so the first successful read goes out
    // even if it is unsatisfied.
    void report(std::optional<NetworkPath> &last)
    {
        NetworkPath path;
        try {
            path = PathMonitor::currentPath();
        } catch (const std::runtime_error &) {
            return; // a read that failed now is tried again at the next change
        }
        if (last && *last == path)
            return;
        last = path;
        if (!cancelled && handler)
            handler(path);
    }

    void run()
    {
        std::optional<NetworkPath> last;
        report(last);
        while (!cancelled) {
            pollfd fds[2] = {{events, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The wake descriptor is looked at first, so a cancel wins over route changes pending
            // at the same time.
            if (fds[1].revents || cancelled)
                return;
            // Drain the batch (one change brings several messages), then read the state once.
            // An overflowed socket loses messages but not the state, which is read afresh.
            drainRouteChanges(events);
            report(last);
        }
    }
};

PathMonitor::PathMonitor() = default;

PathMonitor::~PathMonitor() { cancel(); }

bool PathMonitor::start(std::string *error)
{
    cancel();
    auto runner = std::make_shared<Runner>();
    const auto failed = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    runner->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (runner->wake < 0)
        return failed("eventfd failed");
    try {
        // Opened before the thread makes its first read, so a change in between waits in the
        // socket instead of being missed.
        runner->events = openRouteChangeSocket();
    } catch (const std::runtime_error &e) {
        return failed(e.what());
    }
    // A copy: assigning pathUpdateHandler later takes effect only at the next start.
    runner->handler = pathUpdateHandler;
    runner->thread = std::thread([runner] { runner->run(); });
    m_runner = std::move(runner);
    return true;
}

void PathMonitor::cancel()
{
    auto runner = std::move(m_runner);
    if (!runner)
        return;
    // Set before the write, so the woken thread already sees it.
    runner->cancelled = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(runner->wake, &one, sizeof one);
    // From inside the handler the thread cannot wait for itself; it ends when the handler returns.
    if (runner->thread.get_id() == std::this_thread::get_id())
        runner->thread.detach();
    else if (runner->thread.joinable())
        runner->thread.join();
}

NetworkPath PathMonitor::currentPath()
{
    NetworkPath path;
    for (auto &link : readDefaultRouteLinks(true))
        path.availableInterfaces.push_back({std::move(link.name), link.index, link.kind});
    if (!path.availableInterfaces.empty()) {
        path.status = NetworkPath::Status::satisfied;
        // Only the first entry counts: mobile listed behind another kind leaves the path not
        // expensive.
        path.isExpensive = path.availableInterfaces.front().kind == ConnectionKind::mobile;
    }
    return path;
}

} // namespace tv
