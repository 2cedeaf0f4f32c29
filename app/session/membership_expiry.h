#pragma once
// The membership-expiry tests that the connect flow and the expiry disconnect share, and the
// wait for a tunnel to be no longer started.
#include <functional>
#include <optional>

#include <QString>

#include "channels/app_host_protocol.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#include "core/instant.h"
#endif

namespace tv {

// An ISO 8601 date or date-time; without a zone designator it is read as UTC. None for blank,
// malformed or impossible texts.
std::optional<Instant> parseExpiryUtc(const std::optional<QString> &text);
// True only for a parsable expiry strictly before now.
bool isExpiredAt(const std::optional<QString> &text);
bool isConnectedPastExpiry(const std::optional<QString> &text, apphost::TunnelStatus status);
// The first text that is not blank, as given.
std::optional<QString> firstNonEmpty(const std::optional<QString> &a, const std::optional<QString> &b);

struct StopWait {
    Millis step{100};
    int maxSteps = 20;
};
// True once the getter no longer gives started; false when it still does after every step.
QCoro::Task<bool> waitUntilNotStarted(std::function<apphost::TunnelStatus()> status, StopWait wait = {});

} // namespace tv
