#pragma once
// The dashboard's state: what the connect control, the status block, the region card, the
// route-mode control, the usage chip and the guest banner show, the minute's membership-expiry
// check and the latency run; the account's standing and the service-log section are objects of
// their own (`standing`, `serviceLog`). It sits inside the screen, so the holders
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

#include "connection/attempt/account_standing.h"
#include "connection/screens/dashboard_service_log.h"
#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "connection/nodes/latency_probe.h"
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
    Q_PROPERTY(tv::DashboardServiceLog *serviceLog READ serviceLogObject CONSTANT)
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
    // The run has waited kLatencyPatience without any answer (the badge's spinner then holds still).
    Q_PROPERTY(bool latencyWaitedLong READ latencyWaitedLong NOTIFY accountChanged)
    Q_PROPERTY(tv::AccountStanding *standing READ standingObject CONSTANT)
    // A refresh the user asked for is under way.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY accountChanged)
    // The last refresh reached no server; said until a refresh reaches it.
    Q_PROPERTY(bool serverUnreachable READ serverUnreachable NOTIFY accountChanged)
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
    // The latency probe, the attempts' checks and the process-wide connect-wait dialog.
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
    DashboardServiceLog &serviceLog() const { return *m_serviceLog; }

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
    bool latencyWaitedLong() const;
    static constexpr Millis kLatencyPatience{3000};
    AccountStanding &standing() const { return *m_standing; }
    bool refreshing() const { return m_refreshing; }
    bool serverUnreachable() const { return m_serverUnreachable; }
    const std::optional<LatencyProbeProgress> &latencyProgress() const { return m_latencyProgress; }

    bool showServiceLogs() const;
    bool globalRoute() const;
    QString routeModeTooltip() const;
    bool routeSwitching() const;

    // --- the view's controls ---
    Q_INVOKABLE void connectPressed();
    Q_INVOKABLE void refreshPressed();
    Q_INVOKABLE void openRouteModeDialog();
    Q_INVOKABLE void chooseRouteMode(bool global);
    Q_INVOKABLE void openServerPicker();
    Q_INVOKABLE void showQuotaInfo();
    Q_INVOKABLE void openRegistration();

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

    // The attempt this screen presents, and its connect-wait dialog's steps.
    bool waitDialogShown() const;
    bool waitDialogTimerArmed() const;
    ConnectAttempt *connectAttempt() const;
    ConnectFlow *connectFlow() const;
    RouteChange *routeChange() const;

signals:
    void connectionChanged();
    void settingsChanged();

private:
    DashboardServiceLog *serviceLogObject() const { return m_serviceLog; }
    AccountStanding *standingObject() const { return m_standing; }
    void placed() override;
    void attach();
    void watchFirstFrame();
    void firstFrame();
    void buildFlows();
    // The badge's spinner turns again, and holds still once kLatencyPatience passed unanswered.
    void restartLatencyPatience();

    QPointer<QevProvider> m_qev;
    QPointer<ApiProvider> m_api;
    QPointer<LocalStore> m_store;
    QPointer<ConnectAttempt> m_attempt;
    ExpiryDisconnect *m_expiry = nullptr;
    QPointer<QObject> m_routeModeOptions;
    DashboardServiceLog *m_serviceLog = nullptr;
    AccountStanding *m_standing = nullptr;

    bool m_firstFrameDone = false;
    QMetaObject::Connection m_frameWatch;

    ScopedTimer m_expiryTimer;

    std::optional<LatencyProbeProgress> m_latencyProgress;
    bool m_latencyProbed = false;
    bool m_refreshing = false;
    bool m_serverUnreachable = false;
    bool m_latencyWaitedLong = false;
    ScopedTimer m_latencyPatience;
    std::shared_ptr<CancelToken> m_latencyCancelToken;
};

} // namespace tv
