#pragma once
// The network path as the system sees it (the interfaces that carry a default route, best
// first) and a monitor that reports it at start and after every change, from a thread of its
// own, read from rtnetlink.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/connectivity.h"

namespace tv {

struct NetworkInterface {
    std::string name;
    int index = 0;
    ConnectionKind kind = ConnectionKind::other;
    bool operator==(const NetworkInterface &) const = default;
};

struct NetworkPath {
    enum class Status { satisfied, unsatisfied, requiresConnection };
    Status status = Status::unsatisfied;
    // In the system's order of preference (route metric).
    std::vector<NetworkInterface> availableInterfaces;
    bool isExpensive = false;   // the best interface is a mobile one
    bool isConstrained = false; // nothing on Linux marks a path as constrained
    bool operator==(const NetworkPath &) const = default;
};

class PathMonitor {
public:
    PathMonitor();
    ~PathMonitor(); // cancels
    PathMonitor(const PathMonitor &) = delete;
    PathMonitor &operator=(const PathMonitor &) = delete;

    // Called with the first path after start, then with every path that differs from the last.
    std::function<void(const NetworkPath &)> pathUpdateHandler;

    // Starts watching; false with a reason when rtnetlink cannot be reached.
    bool start(std::string *error = nullptr);
    // After it returns the handler is not called again. Safe from inside the handler.
    void cancel();

    // The path now, read once; throws std::runtime_error when rtnetlink fails.
    static NetworkPath currentPath();

private:
    struct Runner;
    std::shared_ptr<Runner> m_runner;
};

} // namespace tv
