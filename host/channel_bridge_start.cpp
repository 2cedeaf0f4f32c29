// ChannelBridge: start, stop and status of the tunnel.
#include "channel_bridge.h"

namespace tv {

namespace {

// The status answer without a tunnel to ask.
std::string stoppedWord() { return std::string(apphost::wireName(apphost::TunnelStatus::Stopped)); }

} // namespace

// True means the call has been answered, so the caller must return at once and not use the result
// again. It is static because the bridge may be gone when it is called.
bool ChannelBridge::answeredGone(const QPointer<ChannelBridge> &self, const MethodResult &result)
{
    if (self)
        return false;
    result.error(QString::fromUtf8("NO_BRIDGE"), QString::fromUtf8("Bridge deallocated"));
    return true;
}

bool ChannelBridge::answeredWithoutManager(const QPointer<ChannelBridge> &self, const MethodResult &result)
{
    // Has to come first, since the next test reads a member through `self`.
    if (answeredGone(self, result))
        return true;
    if (self->vpnManager)
        return false;
    result.error(QString::fromUtf8("NO_MANAGER"), QString::fromUtf8("Service manager not initialized"));
    return true;
}

// First stage of a start: activation here, then the manager in startVPNWithManager, then the
// tunnel in doStartTunnel. Each stage either answers the call with its own error code and stops,
// or hands the result on, so the call gets one answer.
QCoro::Task<void> ChannelBridge::startQev(QString config, MethodResult result)
{
    const QPointer<ChannelBridge> self(this);
    try {
        auto activated = activation->ensureSystemExtensionActivated();
        co_await activated;
    } catch (...) {
        const QString description = describeFailure(std::current_exception());
        if (answeredGone(self, result))
            co_return;
        bridgeLog(QString::fromUtf8("system extension not activated: ") + description);
        result.error(QString::fromUtf8("SYSEXT_ACTIVATION_FAILED"), description);
        co_return;
    }
    if (answeredGone(self, result))
        co_return;
    auto start = startVPNWithManager(config, result);
    co_await start;
}

// Runs in a fixed order: manager, observer, shared configuration, stale status, end of an old
// connection, start. The configuration has to be in the shared suite before the tunnel starts,
// because the app extension reads it from there.
QCoro::Task<void> ChannelBridge::startVPNWithManager(QString config, MethodResult result)
{
    const QPointer<ChannelBridge> self(this);
    try {
        auto ensure = ensureServiceManager();
        co_await ensure;
    } catch (...) {
        // Tested first, so that an error caused by the bridge going away is answered as NO_BRIDGE
        // and not as a manager failure.
        if (answeredGone(self, result))
            co_return;
        result.error(QString::fromUtf8("MANAGER_INIT_ERROR"), describeFailure(std::current_exception()));
        co_return;
    }
    if (answeredWithoutManager(self, result))
        co_return;
    // ensureServiceManager may have brought in a manager with another identifier, so the observer
    // is registered anew.
    observeVPNStatus();
    if (auto shared = sharedSuite()) {
        shared->setString(QString::fromLatin1(kSharedConfigKey), config);
        bridgeLog(QString::fromUtf8("Saved config to UserDefaults, length: %1").arg(config.size()));
    }
    validateAndClearStaleStatus();
    // Copied, because a status query can replace or clear vpnManager during the wait below.
    const QString identifier = vpnManager->identifier;
    const int status = m_env.tunnels->status(identifier);
    // These three states need a stop request. A tunnel that is already disconnecting only has to
    // be waited for.
    if (status == netext::Connecting || status == netext::Connected || status == netext::Reasserting) {
        bridgeLog(QString::fromUtf8("Detected stale connection (status: %1), stopping before restart").arg(status));
        m_env.tunnels->stopVPNTunnel(identifier);
    } else if (status == netext::Disconnecting) {
        bridgeLog(QString::fromUtf8("Detected stale connection (status: disconnecting), waiting before start"));
    }
    // Relies on the enum's order, with Connecting first and Disconnecting last among the active
    // states. Invalid and Disconnected fall outside the range and go straight to the start.
    if (status >= netext::Connecting && status <= netext::Disconnecting) {
        auto wait = waitForDisconnected(identifier, BridgeTimings::staleConnectionWait);
        co_await wait;
        // A status query during the wait may have found the configuration gone.
        if (answeredWithoutManager(self, result))
            co_return;
    }
    auto start = doStartTunnel(result);
    co_await start;
}

// Polls the service until the connection is down or the time is up, and returns normally in both
// cases, so a tunnel that hangs delays the start but does not block it. With a 5000 ms limit and
// 300 ms pauses, 16 pauses make 4800 ms, so a 17th follows and the wait ends at about 5100 ms.
QCoro::Task<void> ChannelBridge::waitForDisconnected(QString identifier, Millis timeout)
{
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    const auto started = Clock::instance().monotonic();
    for (;;) {
        // The state is read before the time is checked, so a connection that went down during the
        // last pause still counts as disconnected.
        const int status = tunnels->status(identifier);
        if (status == netext::Disconnected || status == netext::Invalid) {
            if (self)
                bridgeLog(QString::fromUtf8("Connection reached disconnected state"));
            co_return;
        }
        if (Clock::instance().monotonic() - started >= timeout) {
            if (self)
                bridgeLog(QString::fromUtf8("Timeout waiting for disconnected state, proceeding anyway"));
            co_return;
        }
        auto pause = Clock::instance().sleepFor(BridgeTimings::disconnectPoll);
        co_await pause;
        // Returns without answering; the caller finds the bridge gone and answers the call itself.
        if (!self)
            co_return;
    }
}

// Needs vpnManager to be set, as it is dereferenced unchecked below. startVPNWithManager tests it
// after its last wait and calls this without another one in between.
QCoro::Task<void> ChannelBridge::doStartTunnel(MethodResult result)
{
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    const QString identifier = vpnManager->identifier;
    // Taken before the wait, so a later start that replaces the member does not change what this
    // one hands over.
    const std::optional<Json> options = pendingHandoff;
    try {
        auto start = tunnels->startVPNTunnel(identifier, options);
        co_await start;
    } catch (...) {
        const QString description = describeFailure(std::current_exception());
        // The call still gets its answer when the bridge is gone, but the shared suite is left
        // alone, since reaching it needs the bridge.
        if (!self) {
            result.error(QString::fromUtf8("START_ERROR"), description);
            co_return;
        }
        bridgeLog(QString::fromUtf8("ERROR starting Service: ") + description);
        // Records that the tunnel is stopped, so that readers of the shared suite do not go on
        // with an earlier word.
        if (auto shared = sharedSuite())
            shared->setString(QString::fromLatin1(kSharedStatusKey), apphost::wireText(apphost::TunnelStatus::Stopped));
        result.error(QString::fromUtf8("START_ERROR"), description);
        co_return;
    }
    if (self)
        bridgeLog(QString::fromUtf8("startVPNTunnel() call succeeded"));
    // Success means that the service accepted the start, not that the tunnel is connected; the
    // connection's progress arrives as status events.
    result.success(true);
}

void ChannelBridge::stopVPN(const MethodResult &result)
{
    if (!vpnManager || !m_env.tunnels) {
        result.error(QString::fromUtf8("NO_MANAGER"), QString::fromUtf8("Solvane manager not initialized"));
        return;
    }
    // Only asks for the stop and answers without waiting for it. The observer reports the actual
    // change later.
    m_env.tunnels->stopVPNTunnel(vpnManager->identifier);
    result.success(true);
}

// Answers with success in all cases: no service, a failed load, a vanished bridge and a missing
// configuration all read as stopped. It also brings the cached manager up to date with the
// service, which other calls will notice.
QCoro::Task<void> ChannelBridge::getStatus(MethodResult result)
{
    auto tunnels = m_env.tunnels;
    if (!tunnels) {
        result.success(stoppedWord());
        co_return;
    }
    const QPointer<ChannelBridge> self(this);
    std::vector<netext::TunnelProviderManager> managers;
    try {
        auto load =
            loggingFailure(this, QString::fromUtf8("Error loading preferences for status: "), tunnels->loadAllFromPreferences());
        managers = co_await load;
    } catch (...) {
        result.success(stoppedWord());
        co_return;
    }
    if (!self) {
        result.success(stoppedWord());
        co_return;
    }
    // Takes over what the service lists now, including none. This is why startVPNWithManager looks
    // for the manager again after its wait.
    vpnManager = findOwnManager(managers);
    // Called before the check for a missing manager, so that the observer of a removed
    // configuration is dropped as well.
    observeVPNStatus();
    if (!vpnManager) {
        result.success(stoppedWord());
        co_return;
    }
    validateAndClearStaleStatus();
    sendStatusUpdate();
    result.success(statusReplyWord(tunnels->status(vpnManager->identifier)).toStdString());
}

// Null stands for no service, no manager, no recorded error and a failed query alike. After the
// wait only local variables are used, so no check for the bridge is needed.
QCoro::Task<void> ChannelBridge::getLastDisconnectError(MethodResult result)
{
    auto tunnels = m_env.tunnels;
    if (!tunnels || !vpnManager) {
        result.success(Json());
        co_return;
    }
    std::optional<netext::NetextError> error;
    try {
        auto fetch = tunnels->fetchLastDisconnectError(vpnManager->identifier);
        error = co_await fetch;
    } catch (...) {
        error.reset(); // a service that does not answer recorded nothing we can tell
    }
    result.success(error ? Json(error->localizedDescription().toStdString()) : Json());
}

// Keeps at most one observer: the old one is removed before a new one is added, or each change
// would be reported several times. Without a manager it only removes.
void ChannelBridge::observeVPNStatus()
{
    if (!m_env.tunnels)
        return;
    if (statusObserver) {
        m_env.tunnels->removeStatusObserver(*statusObserver);
        statusObserver.reset();
    }
    if (vpnManager) {
        const QPointer<ChannelBridge> weak(this);
        statusObserver = m_env.tunnels->addStatusObserver(vpnManager->identifier, [weak] {
            if (weak)
                weak->sendStatusUpdate();
        });
    }
}

// Reads the status afresh from the service on each call, so callers have none to pass. Without a
// manager or a service it does nothing.
void ChannelBridge::sendStatusUpdate()
{
    if (!vpnManager || !m_env.tunnels)
        return;
    const int status = m_env.tunnels->status(vpnManager->identifier);
    // The relay is told even when nobody listens to the status channel, so it does not depend on a
    // sink.
    logRelay->update(status);
    if (eventSink)
        eventSink->success(Json{{"type", "status"}, {"data", statusEventWord(status).toStdString()}});
}

} // namespace tv
