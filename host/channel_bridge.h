#pragma once
// The host's side of the core channel "com.brenmoor.tarnvale/core" and the status channel
// "com.brenmoor.tarnvale/status": tunnel start, stop and state, the packaging, file locations.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/async.h"
#include "channels/event_channel.h"
#include "channels/event_sink.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "channels/method_channel.h"
#include "foundation/json.h"
#include "foundation/user_defaults.h"
#include "netext/tunnel_provider_manager.h"
#include "packaging.h"
#include "sysext/extension_manager.h"

namespace tv {

inline constexpr const char *kHostErrorDomain = "com.brenmoor.tarnvale";
inline constexpr const char *kSharedConfigKey = "com.brenmoor.tarnvale.config";
inline constexpr const char *kSharedStatusKey = "com.brenmoor.tarnvale.status";
inline constexpr const char *kSysexActivatedOnceKey = "com.brenmoor.tarnvale.sysex.activatedOnce";

// The state word of a connection status: in events (outside 0-5: "UNKNOWN") and in replies
// (outside 0-5: "STOPPED").
QString statusEventWord(int status);
QString statusReplyWord(int status);

class ChannelBridge : public QObject {
    Q_OBJECT
public:
    // What the bridge works with; each member defaults to the process's own.
    struct Environment {
        std::optional<Packaging> packaging;                      // default: Packaging::current()
        std::shared_ptr<netext::TunnelProviderService> tunnels;  // none: every start fails
        std::shared_ptr<sysext::ExtensionManager> extensions;    // none: activation fails
        std::function<std::optional<QString>(const QString &group)> groupContainer;
        std::function<std::optional<UserDefaults>(const QString &group)> sharedDefaults;
        std::optional<UserDefaults> standardDefaults;
    };

    ChannelBridge();
    explicit ChannelBridge(Environment environment);
    ~ChannelBridge() override;

    void setup(Messenger &messenger);

    const Packaging &packaging() const { return m_packaging; }
    bool isSystemExtensionMode() const { return m_packaging.systemExtension; }

    const QString channelName = QStringLiteral("com.brenmoor.tarnvale/core");
    const QString eventChannelName = QStringLiteral("com.brenmoor.tarnvale/status");

    // Core channel handler (public for the channel's weak wrapper and for tests).
    void handleCall(const MethodCall &call, MethodResult result);

    // Status channel.
    std::optional<ChannelError> onListen(const Json &arguments, EventSink sink);
    std::optional<ChannelError> onCancel(const Json &arguments);

    std::optional<QString> logFilePath() const;
    std::optional<QString> ruleSetDir() const;
    const std::optional<Json> &pendingHandoffValue() const { return pendingHandoff; }
    bool hasManager() const { return vpnManager.has_value(); }

private:
    QCoro::Task<void> initializeExistingManager();
    QCoro::Task<void> startQev(QString config, MethodResult result);
    QCoro::Task<void> ensureServiceManager();
    QCoro::Task<void> getStatus(MethodResult result);
    QCoro::Task<void> activateOnLaunch();
    // Throws with the activation's description when the extension is not activated.
    QCoro::Task<void> ensureSystemExtensionActivated();
    QCoro::Task<void> runActivation();
    void stopVPN(const MethodResult &result);
    void doStartTunnel(const MethodResult &result);
    void observeVPNStatus();
    void sendStatusUpdate();
    std::optional<UserDefaults> sharedSuite() const;
    bool matches(const netext::TunnelProviderManager &manager) const;
    std::optional<Json> makeHandoff(const QString &config) const;
    static void log(const QString &message);

    Packaging m_packaging;
    Environment m_env;

    // In the order of the bridge's description.
    std::optional<MethodChannel> methodChannel;
    std::optional<EventChannel> eventChannel;
    std::optional<EventSink> eventSink;
    std::optional<netext::TunnelProviderManager> vpnManager;
    std::optional<netext::TunnelProviderService::ObserverId> statusObserver;
    SingleFlight<void> sysexRequest;  // the activation in flight; later starts wait on it
    bool sysexActivated = false;
    bool sysexAwaitingApproval = false;
    ScopedTimer sysexApprovalTimer;  // approval wait and log relay: driven by the tunnel runtime
    std::optional<Json> pendingHandoff;
    ScopedTimer logRelayTimer;
    int logRelayCursor = 0;
    bool logRelayBusy = false;
    int logRelayLastStatus = 0;
};

} // namespace tv
