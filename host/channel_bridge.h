#pragma once
// The host's side of the core channel "com.brenmoor.tarnvale/core" and the status channel
// "com.brenmoor.tarnvale/status": tunnel start, stop and state, the tunnel-provider manager,
// system-extension activation with its approval wait, the log relay, the packaging, file
// locations.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QStringList>

#include "core/async.h"
#include "core/epoch.h"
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

// Durations of the bridge, gathered so tests can read them.
struct BridgeTimings {
    static constexpr Millis approvalWait{300000};
    static constexpr Millis staleConnectionWait{5000};
    static constexpr Millis disconnectPoll{300};
    static constexpr Millis deletedConfigurationSettle{500};
    static constexpr Millis logRelayInterval{1000};
};

// The system-extension notices (English, then simplified Chinese after a blank line).
struct SysexNotice {
    QString title;
    QString message;
};
SysexNotice approvalNotice(const QString &hostName, const QString &extensionName);
SysexNotice restartNotice(const QString &hostName);
SysexNotice moveNotice(const QString &hostName, const QString &appFileName);
// Added to the approval notice where no settings pane can be opened: the administrator's command.
QString adminApprovalNote(const QString &extensionIdentifier);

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
    bool isAwaitingApproval() const { return sysexAwaitingApproval; }
    bool isLogRelayRunning() const { return logRelayTimer.isActive(); }
    std::int64_t logRelayPosition() const { return logRelayCursor; }
    QString sysexDisplayName() const;

private:
    // Tunnel-provider manager.
    QCoro::Task<void> initializeExistingManager();
    QCoro::Task<void> ensureServiceManager();
    QCoro::Task<void> proceedWithManagerCleanupAndCreation(std::vector<netext::TunnelProviderManager> managers);
    QCoro::Task<void> createServiceManager();
    QCoro::Task<void> removeLeftover(QString identifier);
    std::optional<Json> makeHandoff(const QString &config) const;
    void validateAndClearStaleStatus();
    bool matches(const netext::TunnelProviderManager &manager) const;
    void throwIfGone(const QPointer<ChannelBridge> &self) const;

    // Start, stop and status.
    QCoro::Task<void> startQev(QString config, MethodResult result);
    QCoro::Task<void> startVPNWithManager(QString config, MethodResult result);
    QCoro::Task<void> waitForDisconnected(QString identifier, Millis timeout);
    QCoro::Task<void> doStartTunnel(MethodResult result);
    void stopVPN(const MethodResult &result);
    QCoro::Task<void> getStatus(MethodResult result);
    void observeVPNStatus();
    void sendStatusUpdate();

    // System-extension activation.
    QCoro::Task<void> activateOnLaunch();
    // Throws with the activation's error when the extension is not ready.
    QCoro::Task<void> ensureSystemExtensionActivated();
    void submitSysexRequest();
    void finishSysexWaiters(std::exception_ptr error);
    void armSysexApprovalTimer();
    void guideUserToApproveSystemExtension();
    void presentSysexNotice(const QString &title, const QString &message);
    void sysexNeedsApproval(const Epoch::Ticket &request);
    void sysexFinished(const Epoch::Ticket &request, int result);
    void sysexFailed(const Epoch::Ticket &request, const QString &domain, int code, const QString &description);

    // Log relay.
    void updateLogRelay(int status);
    void pullProviderLog();
    QCoro::Task<void> pullProviderLogOnce(QString identifier, std::int64_t cursor);
    void appendToUserLog(const QStringList &lines);
    QCoro::Task<void> appendLastDisconnectError();

    std::optional<UserDefaults> sharedSuite() const;
    static void log(const QString &message);

    Packaging m_packaging;
    Environment m_env;

    // In the order of the bridge's description.
    std::optional<MethodChannel> methodChannel;
    std::optional<EventChannel> eventChannel;
    std::optional<EventSink> eventSink;
    std::optional<netext::TunnelProviderManager> vpnManager;
    std::optional<netext::TunnelProviderService::ObserverId> statusObserver;
    // A world per activation request: its ticket is current while it is in flight, and the
    // delegate's calls act only for the current one.
    Epoch sysexRequests;
    Epoch::Ticket sysexRequest;
    std::vector<Completion<void>> sysexWaiters;
    bool sysexActivated = false;
    bool sysexAwaitingApproval = false;
    ScopedTimer sysexApprovalTimer;
    std::optional<Json> pendingHandoff;
    ScopedTimer logRelayTimer;
    std::int64_t logRelayCursor = 0;
    bool logRelayBusy = false;
    int logRelayLastStatus = 0;
};

} // namespace tv
