#pragma once
// What the session needs of the connection holder: the tunnel's state and the request to stop it.
// The connection holder is adapted to this interface; an adapter whose holder is gone answers
// stopped and does nothing.
#include <memory>

#include <QCoroTask>
#include <QString>

#include "channels/app_host_protocol.h"
#include "core/clock.h"

namespace tv {

class TunnelControl {
public:
    virtual ~TunnelControl() = default;

    virtual apphost::TunnelStatus status() const = 0;
    // When started, asks the host to stop the tunnel; completes once the request was
    // handled (the status changes later, when the host reports it).
    virtual QCoro::Task<void> toggle() = 0;
};

struct TunnelStopTimings {
    int polls = 10;
    Millis pollStep{200};
};

// Stops a running tunnel before a sign-in call so the call does not travel through it: waits
// at most polls x pollStep for the tunnel to be no longer started (then goes ahead anyway), and
// retires the shared HTTP client so the call opens fresh connections. Nothing happens without
// a tunnel or when it is not started. Never fails.
QCoro::Task<void> stopTunnelForAuth(std::shared_ptr<TunnelControl> tunnel, TunnelStopTimings timings = {});

} // namespace tv
