// ChannelBridge: the tunnel-provider manager (the one saved configuration of our provider).
#include "channel_bridge.h"

namespace tv {

// None has two meanings, which handleCall tells apart by the packaging: for the app extension it
// is the normal case, for the system extension it makes the start fail.
std::optional<Json> ChannelBridge::makeHandoff(const QString &config) const
{
    // Only the system extension needs the configuration carried along; the app extension reads
    // the shared suite.
    if (!m_packaging.systemExtension)
        return std::nullopt;
    // The container is only probed here; its path does not go into the hand-over.
    if (m_packaging.appGroup.isEmpty() || !m_env.groupContainer(m_packaging.appGroup)) {
        bridgeLog(QString::fromUtf8("makeHandoff: no App Group container"));
        return std::nullopt;
    }
    return Json{{"config", config.toStdString()}};
}

// A configuration is ours when its provider bundle identifier equals the packaging's; entries
// without a protocol configuration are passed over. The first match wins, and it is returned as a
// copy that does not depend on the list.
std::optional<netext::TunnelProviderManager>
ChannelBridge::findOwnManager(const std::vector<netext::TunnelProviderManager> &managers) const
{
    for (const auto &manager : managers)
        if (manager.protocolConfiguration
            && manager.protocolConfiguration->providerBundleIdentifier == m_packaging.providerBundleId)
            return manager;
    return std::nullopt;
}

// Only adopts a configuration that is already saved. Creating one is left to the first start, so
// launching the app does not add a configuration. A failed load is logged by loggingFailure and
// ends here, as no caller waits for an answer.
QCoro::Task<void> ChannelBridge::initializeExistingManager()
{
    if (!m_env.tunnels)
        co_return;
    const QPointer<ChannelBridge> self(this);
    auto tunnels = m_env.tunnels;
    std::vector<netext::TunnelProviderManager> managers;
    try {
        auto load = loggingFailure(this, QString::fromUtf8("Error loading service configurations at startup: "),
                                   tunnels->loadAllFromPreferences());
        managers = co_await load;
    } catch (...) {
        co_return;
    }
    // The bridge may have gone during the load, and the lines below touch its members.
    if (!self)
        co_return;
    if (auto found = findOwnManager(managers)) {
        bridgeLog(QString::fromUtf8("Found existing service configuration at startup, syncing status"));
        // The manager has to be set first: both the observer and the status update work with its
        // identifier.
        vpnManager = std::move(found);
        observeVPNStatus();
        sendStatusUpdate();
        co_return;
    }
    bridgeLog(QString::fromUtf8("No existing service configuration found at startup"));
}

// Leaves vpnManager set to a saved configuration when it returns, and throws when it cannot. If
// ours is found it is refreshed, with a new one created should the refresh fail. If it is not
// found, the cached manager is dropped, the leftovers are removed and a new one is created.
QCoro::Task<void> ChannelBridge::ensureServiceManager()
{
    auto tunnels = m_env.tunnels;
    if (!tunnels)
        throw netext::NetextError(QString::fromLatin1(kHostErrorDomain), -1,
                                  QString::fromUtf8("The VPN service is not available"));
    const QPointer<ChannelBridge> self(this);

    auto load = loggingFailure(this, QString::fromUtf8("Error loading service manager: "), tunnels->loadAllFromPreferences());
    std::vector<netext::TunnelProviderManager> managers = co_await load;
    // Checked after each wait in this method, since what follows uses members of the bridge.
    throwIfGone(self);
    bridgeLog(QString::fromUtf8("Found %1 VPN configuration(s)").arg(managers.size()));
    for (const auto &m : managers)
        if (m.protocolConfiguration)
            bridgeLog(QString::fromUtf8("- Bundle ID: ")
                      + (m.protocolConfiguration->providerBundleIdentifier.isEmpty()
                             ? QString::fromUtf8("nil")
                             : m.protocolConfiguration->providerBundleIdentifier));

    if (const auto found = findOwnManager(managers)) {
        bridgeLog(QString::fromUtf8("Found existing configuration, refreshing with loadFromPreferences"));
        auto refresh = refreshExistingManager(found->identifier);
        const std::optional<netext::TunnelProviderManager> refreshed = co_await refresh;
        throwIfGone(self);
        if (!refreshed) {
            bridgeLog(QString::fromUtf8("Falling back to creating fresh configuration"));
            auto create = createServiceManager();
            co_await create;
            co_return;
        }
        // Replaced only now that the load and the save both went through, so the cached manager
        // matches what the service has stored.
        vpnManager = refreshed;
        bridgeLog(QString::fromUtf8("Existing configuration refreshed and ready"));
        co_return;
    }

    // We still hold a manager, but the service no longer lists one with our provider identifier.
    // The tunnel is stopped and the observer removed before the reset, because the stop needs the
    // cached identifier.
    if (vpnManager) {
        // The configuration was removed behind the application's back.
        bridgeLog(QString::fromUtf8("Configuration was manually deleted, cleaning up cache"));
        bridgeLog(QString::fromUtf8("Stopping VPN connection (current status: %1)").arg(tunnels->status(vpnManager->identifier)));
        tunnels->stopVPNTunnel(vpnManager->identifier);
        if (statusObserver) {
            bridgeLog(QString::fromUtf8("Removing status observer"));
            tunnels->removeStatusObserver(*statusObserver);
            statusObserver.reset();
        }
        vpnManager.reset();
        bridgeLog(QString::fromUtf8("Waiting for system VPN state cleanup..."));
        // Gives the system 500 ms to finish with the deleted configuration before a new one is
        // saved.
        auto settle = Clock::instance().sleepFor(BridgeTimings::deletedConfigurationSettle);
        co_await settle;
        throwIfGone(self);
    }
    // The list holds only entries that did not match our provider, and all of them are removed. It
    // is moved because it is not needed here again.
    auto cleanup = proceedWithManagerCleanupAndCreation(std::move(managers));
    co_await cleanup;
}

// Our configuration loaded again and saved with this start's settings; none (logged) when the
// load or the save failed, so the caller creates a fresh one.
QCoro::Task<std::optional<netext::TunnelProviderManager>> ChannelBridge::refreshExistingManager(QString identifier)
{
    // This copy of the shared pointer keeps the service alive across the waits, even if the bridge
    // goes in the meantime.
    auto tunnels = m_env.tunnels;
    const QPointer<ChannelBridge> self(this);
    std::optional<netext::TunnelProviderManager> manager;
    try {
        auto reload = tunnels->loadFromPreferences(identifier);
        manager = co_await reload;
    } catch (...) {
        // Throws in place of the caught error when the bridge is gone, so that a vanished bridge
        // is not taken for a failed load, which would ask for a fresh configuration.
        throwIfGone(self);
        bridgeLog(QString::fromUtf8("Error refreshing configuration: ") + describeFailure(std::current_exception()));
    }
    throwIfGone(self);
    // Reached with no manager when the load above failed; the error has been logged by then.
    if (!manager)
        co_return std::nullopt;
    // Written on each refresh, so a configuration that was disabled or renamed since the last
    // start is put right before it is used.
    manager->enabled = true;
    manager->localizedDescription = m_packaging.vpnDisplayName;
    if (manager->protocolConfiguration) {
        manager->protocolConfiguration->serverAddress = QString::fromUtf8("Tarnvale");
        // Without a hand-over the provider configuration stays as it was loaded instead of being
        // emptied.
        if (pendingHandoff)
            manager->protocolConfiguration->providerConfiguration = pendingHandoff;
    }
    std::optional<netext::TunnelProviderManager> saved;
    try {
        auto save = tunnels->saveToPreferences(*manager);
        saved = co_await save;
    } catch (...) {
        throwIfGone(self);
        bridgeLog(QString::fromUtf8("Error saving refreshed configuration: ") + describeFailure(std::current_exception()));
    }
    // Empty when the save failed. The bridge is not touched after the save, so the check for it is
    // left to the caller.
    co_return saved;
}

// Takes the identifier by value, because the coroutine is suspended while the removal runs and a
// reference could outlive its source.
QCoro::Task<void> ChannelBridge::removeLeftover(QString identifier)
{
    auto tunnels = m_env.tunnels;
    try {
        auto removal = loggingFailure(this, QString::fromUtf8("Error removing old configuration: "),
                                      tunnels->removeFromPreferences(identifier));
        co_await removal;
    } catch (...) {
        // A leftover that stays does not stop the new configuration.
    }
}

// The new configuration is saved only after the removals have finished, so old and new entries are
// not changed at the same time.
QCoro::Task<void> ChannelBridge::proceedWithManagerCleanupAndCreation(std::vector<netext::TunnelProviderManager> managers)
{
    const QPointer<ChannelBridge> self(this);
    if (managers.empty()) {
        bridgeLog(QString::fromUtf8("No existing configurations found, creating new one"));
    } else {
        bridgeLog(QString::fromUtf8("Found %1 leftover VPN configuration(s), removing them").arg(managers.size()));
        // The removals are collected and awaited together. One that fails does not disturb the
        // others or the creation, since removeLeftover swallows its error.
        std::vector<QCoro::Task<void>> removals;
        for (const auto &m : managers)
            removals.push_back(removeLeftover(m.identifier));
        auto everything = all(std::move(removals));
        co_await everything;
        throwIfGone(self);
        bridgeLog(QString::fromUtf8("All old configurations removed, creating fresh one"));
    }
    auto create = createServiceManager();
    co_await create;
}

// Saves, then loads again under the identifier the service returned, and only then sets
// vpnManager. If either step throws, the member keeps its earlier value and the error reaches the
// caller.
QCoro::Task<void> ChannelBridge::createServiceManager()
{
    auto tunnels = m_env.tunnels;
    const QPointer<ChannelBridge> self(this);
    netext::TunnelProviderManager manager;
    manager.localizedDescription = m_packaging.vpnDisplayName;
    // The hand-over is stored with the configuration; for the app extension it is none.
    manager.protocolConfiguration =
        netext::TunnelProviderProtocol{m_packaging.providerBundleId, QString::fromUtf8("Tarnvale"), pendingHandoff};
    manager.enabled = true;
    auto save = loggingFailure(this, QString::fromUtf8("Error saving Service manager: "), tunnels->saveToPreferences(manager));
    const netext::TunnelProviderManager saved = co_await save;
    throwIfGone(self);
    bridgeLog(QString::fromUtf8("Manager saved, reloading to get system-assigned instance"));
    auto reload =
        loggingFailure(this, QString::fromUtf8("Error reloading manager: "), tunnels->loadFromPreferences(saved.identifier));
    // The reloaded manager is the one to keep: the object filled in above was built here and does
    // not carry the identifier the service assigned.
    const netext::TunnelProviderManager reloaded = co_await reload;
    throwIfGone(self);
    vpnManager = reloaded;
    bridgeLog(QString::fromUtf8("Manager successfully created and ready"));
}

// Removes a transitional word from the shared suite once the service shows that no transition is
// going on. For example, a kept Starting word with the service at Disconnected is removed, while
// with the service at Connecting the method returns early and the word stays.
void ChannelBridge::validateAndClearStaleStatus()
{
    if (!vpnManager || !m_env.tunnels)
        return;
    auto shared = sharedSuite();
    const QString key = QString::fromLatin1(kSharedStatusKey);
    const QString word = shared ? shared->stringForKey(key).value_or(QString()) : QString();
    const int status = m_env.tunnels->status(vpnManager->identifier);
    if (status != netext::Invalid && status != netext::Disconnected)
        return;
    const apphost::TunnelStatus kept = apphost::tunnelStatusOf(word);
    // Only the two transitional states are cleared; a kept started or stopped word is left as it
    // is.
    if (kept == apphost::TunnelStatus::Starting || kept == apphost::TunnelStatus::Stopping) {
        bridgeLog(QString::fromUtf8("Clearing stale status: ") + word);
        shared->remove(key);
    }
}

} // namespace tv
