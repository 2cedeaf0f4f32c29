#pragma once
// The host's side of the core channel "com.brenmoor.tarnvale/core" and the status channel
// "com.brenmoor.tarnvale/status": tunnel start, stop and state, the tunnel-provider manager, the
// packaging, file locations. System-extension activation (SysexActivation) and the log relay
// (LogRelay) are its parts. The code is split by concern: channel_bridge.cpp (the channels),
// channel_bridge_manager.cpp (the tunnel-provider manager), channel_bridge_start.cpp (start, stop,
// status).
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/async.h"
#include "channels/app_host_protocol.h"
#include "channels/event_channel.h"
#include "channels/event_sink.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "channels/method_channel.h"
#include "foundation/json.h"
#include "foundation/user_defaults.h"
#include "netext/tunnel_provider_manager.h"
#include "sysext/extension_manager.h"

#include "bridge_support.h"
#include "log_relay.h"
#include "packaging.h"
#include "sysex_activation.h"

namespace tv {

inline constexpr const char *kHostErrorDomain = "com.brenmoor.tarnvale";
inline constexpr const char *kSharedConfigKey = "com.brenmoor.tarnvale.config";
inline constexpr const char *kSharedStatusKey = "com.brenmoor.tarnvale.status";

// The state of a connection status (outside 0-5: unknown), and its word in events and in
// replies (where an unknown one reads as stopped).
apphost::TunnelStatus statusOf(int status);
QString statusEventWord(int status);
QString statusReplyWord(int status);

class ChannelBridge : public QObject {
    Q_OBJECT
public:
    // What the bridge works with; each member defaults to the process's own.
    struct Environment {
        std::optional<Packaging> packaging;                     // default: Packaging::current()
        std::shared_ptr<netext::TunnelProviderService> tunnels; // none: every start fails
        std::shared_ptr<sysext::ExtensionManager> extensions;   // none: activation fails
        std::function<std::optional<QString>(const QString &group)> groupContainer;
        std::function<std::optional<UserDefaults>(const QString &group)> sharedDefaults;
        std::optional<UserDefaults> standardDefaults;
        // Shows a notice on the app's window; none: the notice is only logged.
        std::function<void(const QString &title, const QString &message)> presentNotice;
        // Opens a settings address; none: logged.
        std::function<void(const QString &address)> openSettings;
    };

    // The process's own environment: the VPN service and activation over netextd.
    static Environment processEnvironment();
    ChannelBridge();
    explicit ChannelBridge(Environment environment);
    ~ChannelBridge() override;

    void setup(Messenger &messenger);

    const Packaging &packaging() const { return m_packaging; }
    bool isSystemExtensionMode() const { return m_packaging.systemExtension; }

    const QString channelName = apphost::wireText(apphost::kCoreChannel);
    const QString eventChannelName = apphost::wireText(apphost::kStatusChannel);

    // Core channel handler (public for the channel's weak wrapper and for tests).
    void handleCall(const MethodCall &call, MethodResult result);

    // Status channel.
    std::optional<ChannelError> onListen(const Json &arguments, EventSink sink);
    std::optional<ChannelError> onCancel(const Json &arguments);

    std::optional<QString> logFilePath() const;
    std::optional<QString> ruleSetDir() const;
    const std::optional<Json> &pendingHandoffValue() const { return pendingHandoff; }
    bool hasManager() const { return vpnManager.has_value(); }
    bool isAwaitingApproval() const { return activation->isAwaitingApproval(); }
    bool isLogRelayRunning() const { return logRelay->isRunning(); }
    std::int64_t logRelayPosition() const { return logRelay->position(); }
    QString sysexDisplayName() const { return activation->sysexDisplayName(); }

private:
    // Tunnel-provider manager.
    QCoro::Task<void> initializeExistingManager();
    QCoro::Task<void> ensureServiceManager();
    QCoro::Task<std::optional<netext::TunnelProviderManager>> refreshExistingManager(QString identifier);
    QCoro::Task<void> proceedWithManagerCleanupAndCreation(std::vector<netext::TunnelProviderManager> managers);
    QCoro::Task<void> createServiceManager();
    QCoro::Task<void> removeLeftover(QString identifier);
    std::optional<Json> makeHandoff(const QString &config) const;
    void validateAndClearStaleStatus();
    std::optional<netext::TunnelProviderManager> findOwnManager(const std::vector<netext::TunnelProviderManager> &managers) const;
    static void throwIfGone(const QPointer<ChannelBridge> &self);

    // Start, stop and status.
    QCoro::Task<void> startQev(QString config, MethodResult result);
    QCoro::Task<void> startVPNWithManager(QString config, MethodResult result);
    QCoro::Task<void> waitForDisconnected(QString identifier, Millis timeout);
    QCoro::Task<void> doStartTunnel(MethodResult result);
    void stopVPN(const MethodResult &result);
    QCoro::Task<void> getStatus(MethodResult result);
    // The service's recorded reason for the last disconnection: its text, or null.
    QCoro::Task<void> getLastDisconnectError(MethodResult result);
    void observeVPNStatus();
    void sendStatusUpdate();
    // After a wait: answer the call when the bridge went (or has no configuration left); true then.
    static bool answeredGone(const QPointer<ChannelBridge> &self, const MethodResult &result);
    static bool answeredWithoutManager(const QPointer<ChannelBridge> &self, const MethodResult &result);

    std::optional<UserDefaults> sharedSuite() const;
    // A path in the app group's container; none without a group or a container.
    std::optional<QString> groupFilePath(const QString &relative) const;

    Packaging m_packaging;
    Environment m_env;

    // In the order of the bridge's description.
    std::optional<MethodChannel> methodChannel;
    std::optional<EventChannel> eventChannel;
    std::optional<EventSink> eventSink;
    std::optional<netext::TunnelProviderManager> vpnManager;
    std::optional<netext::TunnelProviderService::ObserverId> statusObserver;
    std::optional<Json> pendingHandoff;
    std::unique_ptr<SysexActivation> activation;
    std::unique_ptr<LogRelay> logRelay;
};

} // namespace tv
