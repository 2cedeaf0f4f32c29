#pragma once
// Host-name look-ups on threads of their own: the system resolver blocks and cannot be stopped.
// None starts once the application is ending, and each counts as running work until it returns,
// so the host knows whether one would outlive it.
#include <functional>
#include <vector>

#include <QHostAddress>
#include <QString>

namespace tv {

using HostResolver = std::function<std::vector<QHostAddress>(const QString &host)>;

// The system resolver's addresses for `host` (blocking); none when it finds nothing.
std::vector<QHostAddress> resolveWithSystem(const QString &host);

// Resolves `host` with `resolve` on a thread of its own and hands the addresses to `done` on the
// main thread's event loop; an answer that comes after the application object has gone is
// dropped. False, and `done` never called, when no look-up started: the application is ending,
// or no thread could be had.
bool startHostLookup(const QString &host, HostResolver resolve, std::function<void(std::vector<QHostAddress>)> done);

} // namespace tv
