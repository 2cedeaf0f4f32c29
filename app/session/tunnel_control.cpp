/*
 * Takes a started tunnel down ahead of an auth call: one toggle request, a bounded poll of the
 * status, then a fresh start for the shared HTTP client.
 */
#include "session/tunnel_control.h"

#include <exception>

#include "backend/shared_http_client.h"
#include "core/async.h"
#include "core/log.h"

namespace tv {

QCoro::Task<void> stopTunnelForAuth(std::shared_ptr<TunnelControl> tunnel, TunnelStopTimings timings)
{
    constexpr auto started = apphost::TunnelStatus::Started;
    if (!tunnel || tunnel->status() != started)
        co_return;
    devLog(lcSession(), QStringLiteral("[ApiProvider] Stopping QEV service before auth API call"));
    try {
        co_await tunnel->toggle();
    } catch (...) {
        // The holder reports its own failures; the sign-in goes ahead regardless.
        devLog(lcSession(), QStringLiteral("[ApiProvider] Tunnel stop request failed: ") + errorText(std::current_exception()));
    }
    // The toggle completes before the status changes, hence the polling; the defaults give up
    // after 10 sleeps of 200 ms, about 2 s.
    for (int i = 0; i < timings.polls; ++i) {
        if (tunnel->status() != started)
            break;
        co_await Clock::instance().sleepFor(timings.pollStep);
    }
    // Also reached when the request failed or the polls ran out.
    retireSharedHttpClient();
}

} // namespace tv
