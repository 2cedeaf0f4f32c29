#pragma once
// The interfaces that hold a default route, read from rtnetlink: shared by the connectivity
// service and the network path monitor.
#include <string>
#include <vector>

#include "services/connectivity.h"

namespace tv {

struct DefaultRouteLink {
    int index = 0;
    std::string name;
    ConnectionKind kind = ConnectionKind::other;
};

// Interfaces that are up and hold a default route (IPv4 or IPv6), each once, best first: routes
// of policy tables before the main table's (a tunnel routes through a table of its own), then by
// metric. With `mainTableOnly` only the main table counts: the routes that sockets outside the
// tunnel use. Throws std::runtime_error when netlink fails.
std::vector<DefaultRouteLink> readDefaultRouteLinks(bool mainTableOnly);

// A socket in rtnetlink's link and route groups, non-blocking and closed on exec: it only says
// that something changed (what changed is read afresh). Throws std::runtime_error.
int openRouteChangeSocket();
// Reads what the socket holds without waiting. An overrun loses messages, not the socket.
void drainRouteChanges(int fd);

} // namespace tv
