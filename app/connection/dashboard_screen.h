#pragma once
// The dashboard's state: what the connect control, the status block, the region card, the
// route-mode control, the usage chip, the guest banner and the service-log section show, the
// minute's membership-expiry check and the latency run. It sits inside the screen, so the holders
// above it are found by lookup; every action runs without a view. The connect attempt (with the
// route changes and the connect-wait dialog) is the connection's: the screen presents it.
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json_fwd.hpp>

#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "connection/latency_probe.h"
#include "core/clock.h"
#endif

namespace tv {

class ApiProvider;
class AppLocalizations;
class CancelToken;
class ConnectAttempt;
class ConnectFlow;
class ExpiryDisconnect;
class LocalStore;
class QevProvider;
class RouteChange;

class DashboardScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    // Connection holder.
    Q_PROPERTY(bool hasConnection READ hasConnection NOTIFY connectionChanged)
    Q_PROPERTY(QString status READ status NOTIFY connectionChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY connectionChanged)
    Q_PROPERTY(QString actionLine READ actionLine NOTIFY connectionChanged)
    Q_PROPERTY(bool buttonBusy READ buttonBusy NOTIFY connectionChanged)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY connectionChanged)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY connectionChanged)
    Q_PROPERTY(QString buttonHint READ buttonHint NOTIFY connectionChanged)
    Q_PROPERTY(bool connectRequested READ connectRequested NOTIFY connectionChanged)
    Q_PROPERTY(QStringList logLines READ logLines NOTIFY logsChanged)
    Q_PROPERTY(QString logCountText READ logCountText NOTIFY logsChanged)
    Q_PROPERTY(bool logsExpanded READ logsExpanded NOTIFY logsChanged)
    // Account holder.
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    Q_PROPERTY(bool isGuest READ isGuest NOTIFY accountChanged)
    Q_PROPERTY(bool isAutoZone READ isAutoZone NOTIFY accountChanged)
    Q_PROPERTY(QString regionName READ regionName NOTIFY accountChanged)
    Q_PROPERTY(QString regionFlag READ regionFlag NOTIFY accountChanged)
    Q_PROPERTY(bool showUsage READ showUsage NOTIFY accountChanged)
    Q_PROPERTY(bool overQuota READ overQuota NOTIFY accountChanged)
    Q_PROPERTY(QString usageText READ usageText NOTIFY accountChanged)
    Q_PROPERTY(QString latencyLook READ latencyLook NOTIFY accountChanged)
    Q_PROPERTY(QString latencyText READ latencyText NOTIFY accountChanged)
    // The account's standing, each look its own: "active", "expired", "signedOut", "overQuota",
    // or "" without an account holder; with its title, text and action ("" for none).
    Q_PROPERTY(QString accountState READ accountState NOTIFY accountChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY accountChanged)
    Q_PROPERTY(QString accountText READ accountText NOTIFY accountChanged)
    Q_PROPERTY(QString accountActionLabel READ accountActionLabel NOTIFY accountChanged)
    // Settings.
    Q_PROPERTY(bool showServiceLogs READ showServiceLogs NOTIFY settingsChanged)
    Q_PROPERTY(bool globalRoute READ globalRoute NOTIFY settingsChanged)
    Q_PROPERTY(QString routeModeTooltip READ routeModeTooltip NOTIFY settingsChanged)
    Q_PROPERTY(bool routeSwitching READ routeSwitching NOTIFY settingsChanged)
    // The route-mode dialog's options; the view supplies it.
    Q_PROPERTY(QObject *routeModeOptions MEMBER m_routeModeOptions NOTIFY settingsChanged)

public:
    static constexpr Millis kExpiryCheckPeriod{60'000};

    // The latency run over a server list: calls back once per entry with its connect time or
    // none. The App installs the server picker's TCP probes at start; without one, no run starts.
    using NodeLatencyProbe = std::function<QCoro::Task<void>(
        nlohmann::ordered_json servers, std::shared_ptr<CancelToken> token,
        std::function<void(const nlohmann::ordered_json &entry, std::optional<int> ms)> onResult)>;
    static void setNodeLatencyProbe(NodeLatencyProbe probe);
    // Whether the platform has a network (tests replace it; default: the connectivity service).
    static void setNetworkCheck(std::function<QCoro::Task<bool>()> check);
    // Whether the application is in the foreground (tests replace it).
    static void setForegroundCheck(std::function<bool()> check);
    // The process-wide connect-wait dialog (one across every dashboard).
    static bool waitDialogOpen();
    static QObject *waitDialogContext();
    static void resetForTests();

    explicit DashboardScreenState(QQuickItem *parent = nullptr);
    ~DashboardScreenState() override;

    bool hasConnection() const { return m_qev != nullptr; }
    QString status() const;
    QString statusLine() const;
    QString actionLine() const;
    bool buttonBusy() const;
    bool buttonEnabled() const;
    QString buttonLabel() const;
    QString buttonHint() const;
    bool connectRequested() const;
    QStringList logLines() const;
    QString logCountText() const;
    bool logsExpanded() const { return m_expandedSection == QLatin1String("logs"); }

    bool hasAccount() const { return m_api != nullptr; }
    bool isGuest() const;
    bool isAutoZone() const;
    QString regionName() const;
    QString regionFlag() const;
    bool showUsage() const;
    bool overQuota() const;
    QString usageText() const;
    QString latencyLook() const;
    QString latencyText() const;
    QString accountState() const;
    QString accountTitle() const;
    QString accountText() const;
    QString accountActionLabel() const;
    const std::optional<LatencyProbeProgress> &latencyProgress() const { return m_latencyProgress; }

    bool showServiceLogs() const;
    bool globalRoute() const;
    QString routeModeTooltip() const;
    bool routeSwitching() const;

    // How a service-log line is coloured: "error", "warning", "debug" or "plain", by the first
    // level tag it holds in that order of precedence.
    Q_INVOKABLE static QString logLineTone(const QString &line);

    // --- the view's controls ---
    Q_INVOKABLE void connectPressed();
    Q_INVOKABLE void refreshPressed();
    Q_INVOKABLE void toggleLogs();
    Q_INVOKABLE void copyLogs();
    Q_INVOKABLE void openRouteModeDialog();
    Q_INVOKABLE void chooseRouteMode(bool global);
    Q_INVOKABLE void openServerPicker();
    Q_INVOKABLE void showQuotaInfo();
    Q_INVOKABLE void openRegistration();
    // Signed out: the sign-in guide, as a connect would open it; expired: the shop to renew.
    Q_INVOKABLE void accountAction();

    // The quota explanation without haptics; completes when it is closed.
    QCoro::Task<void> showQuotaInfoDialog();
    QCoro::Task<void> onConnectPressed();
    QCoro::Task<void> onRefresh();
    QCoro::Task<void> reloadServers();
    QCoro::Task<void> setRouteMode(bool global);
    QCoro::Task<void> applyConfigAndRestart(std::optional<QString> zone, bool forceRefresh = false, bool keepZone = false,
                                            bool restart = true);
    QCoro::Task<void> probeServerLatencies(bool force = false);
    void checkMembershipExpiry();
    // The expiry the checks judge: the account holder's, else the stored one.
    std::optional<QString> membershipExpiryText() const;

    // The connect-wait dialog's steps.
    static bool isConnectAttemptPending(const QString &status, bool busy, bool connectRequested);
    void updateConnectWaitDialog();
    bool waitDialogShown() const;
    bool waitDialogTimerArmed() const;

    ConnectAttempt *connectAttempt() const;
    ConnectFlow *connectFlow() const;
    RouteChange *routeChange() const;
    ExpiryDisconnect *expiryDisconnect() const { return m_expiry; }

signals:
    void connectionChanged();
    void logsChanged();
    void settingsChanged();

private:
    void placed() override;
    void attach();
    void watchFirstFrame();
    void firstFrame();
    void buildFlows();
    QCoro::Task<void> tellUnaskedEnd();

    QPointer<QevProvider> m_qev;
    QPointer<ApiProvider> m_api;
    QPointer<LocalStore> m_store;
    QPointer<ConnectAttempt> m_attempt;
    ExpiryDisconnect *m_expiry = nullptr;
    QPointer<QObject> m_routeModeOptions;

    std::optional<QString> m_expandedSection;
    bool m_firstFrameDone = false;
    QMetaObject::Connection m_frameWatch;

    ScopedTimer m_expiryTimer;

    std::optional<LatencyProbeProgress> m_latencyProgress;
    bool m_latencyProbed = false;
    std::shared_ptr<CancelToken> m_latencyCancelToken;
};

} // namespace tv
