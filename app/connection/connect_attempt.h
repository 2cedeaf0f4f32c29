#pragma once
// The connection's connect attempt: the connect flow with its watchdogs and retry, the route and
// zone changes that share its last configuration, and the connect-wait dialog. The root makes it
// for the app's lifetime beside the connection holder, so an attempt goes on when the dashboard
// goes; a shown dashboard presents it, and what the attempt said while none was shown waits for
// the next one.
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "connection/connect_flow.h"
#include "connection/route_change.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "connection/connect_wait_dialog.h"
#endif

namespace tv {

class ApiProvider;
class LocalStore;
class QevProvider;

class ConnectAttempt : public QObject {
    Q_OBJECT
public:
    // How the shown dashboard tells the user. The banners answer their id (0: none shown).
    struct Presenter {
        std::function<bool()> shown;
        std::function<int(ConnectFlow::Notice, const QString &reason)> connectNotice;
        std::function<int(RouteChange::Notice)> routeNotice;
        std::function<void(int banner)> withdraw;
    };

    // `provider` null: nothing to start (the flow then only runs its gates).
    ConnectAttempt(QevProvider *provider, ApiProvider *account, LocalStore *store, QObject *parent = nullptr);
    ~ConnectAttempt() override;

    // The attempt kept beside this connection holder (made by the root); null when there is none.
    static ConnectAttempt *of(QevProvider *provider);
    // The root's: lives as long as the holder, which finds it by `of`.
    static ConnectAttempt *makeFor(QevProvider *provider, ApiProvider *account, LocalStore *store);

    ConnectFlow &flow() { return *m_flow; }
    const ConnectFlow &flow() const { return *m_flow; }
    RouteChange &route() { return *m_route; }
    const RouteChange &route() const { return *m_route; }

    // The dashboard `screen` presents the attempt from now on, until it leaves or goes.
    void present(QObject *screen, Presenter presenter);
    void leave(QObject *screen);
    // The presenting dashboard has drawn its first frame: what waited for it is shown now.
    void screenShown();

    // The connect-wait dialog (one across every dashboard).
    bool attemptPending() const;
    void updateWaitDialog();
    bool waitDialogShown() const { return m_waitDialog.shown(); }
    bool waitDialogTimerArmed() const { return m_waitDialog.timerArmed(); }

    // Whether the platform has a network, and whether the app is in the foreground (tests
    // replace them; default: the connectivity service, the application's state).
    static void setNetworkCheck(std::function<QCoro::Task<bool>()> check);
    static void setForegroundCheck(std::function<bool()> check);
    static void resetForTests();

signals:
    void stateChanged();
    void routeStateChanged();

private:
    QObject *view() const;
    // Shown now, or kept for the next dashboard (the newest only).
    void tell(std::function<int(const Presenter &)> show, bool startFailure);
    void withdrawStartFailure();

    QPointer<QevProvider> m_provider;
    ConnectFlow *m_flow = nullptr;
    RouteChange *m_route = nullptr;
    QPointer<QObject> m_screen;
    Presenter m_presenter;
    std::function<int(const Presenter &)> m_held;
    bool m_heldIsStartFailure = false;
    int m_startFailureBanner = 0;
    ConnectWaitDialog m_waitDialog;
};

} // namespace tv
