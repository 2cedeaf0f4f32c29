#pragma once
// What the session needs of the connection holder: the tunnel's status word and the request to
// stop it. The connection holder is adapted to this interface; an adapter whose holder is gone
// answers "STOPPED" and does nothing.
#include <memory>

#include <QCoroTask>
#include <QString>

#include "core/clock.h"

namespace tv {

class TunnelControl {
public:
    virtual ~TunnelControl() = default;

    // "STARTING", "STARTED", "STOPPING", "STOPPED" or "INVALID".
    virtual QString status() const = 0;
    // In the "STARTED" state asks the host to stop the tunnel; completes once the request was
    // handled (the status changes later, when the host reports it).
    virtual QCoro::Task<void> toggle() = 0;
};

struct TunnelStopTimings {
    int polls = 10;
    Millis pollStep{200};
};

// Stops a running tunnel before a sign-in call so the call does not travel through it: waits
// at most polls x pollStep for the tunnel to leave "STARTED" (then goes ahead anyway), and
// retires the shared HTTP client so the call opens fresh connections. Nothing happens without
// a tunnel or when it is not "STARTED". Never fails.
QCoro::Task<void> stopTunnelForAuth(std::shared_ptr<TunnelControl> tunnel, TunnelStopTimings timings = {});

} // namespace tv
