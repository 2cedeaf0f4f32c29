#pragma once
// What a session changed in the resolver file is given back when it ends; where that cannot be
// written then (the resolver helper does not answer), the restore is kept as a note beside its
// backup and tried again: at the service's start, before another session writes the file, and
// on a timer while one is pending. The backup stays as long as its note does.
#include <cstddef>
#include <string>

#include <QObject>

#include "foundation/json.h"

class QTimer;

namespace tv::netextd {

// Keeps the restore of `dns` (the DNS part of a session's record) of the device `ifname`.
void keepPendingRestore(const Json &dns, const std::string &ifname);
// Tries the restores kept in `stateDir` again; how many are still pending.
std::size_t retryPendingRestores(const std::string &stateDir);

// Tries the kept restores again while any is pending, less and less often, up to a bound.
class PendingRestores : public QObject {
public:
    PendingRestores(std::string stateDir, QObject *parent);
    // Tries them now; those still pending are tried again later.
    void retry();
    // Tries them later, when there are any.
    void schedule();

private:
    std::string m_stateDir;
    QTimer *m_timer;
    int m_delayMs;
};

} // namespace tv::netextd
