#pragma once
// The connection's connect attempt: the connect flow with its watchdogs and retry, the route and
// zone changes that share its last configuration, and the connect-wait dialog. The root makes it
// for the app's lifetime beside the connection holder, so an attempt goes on when the dashboard
// goes; a shown dashboard presents it, and what the attempt said while none was shown waits for
// the next one. It is the signed-in account's: a sign-out or a change of account ends it, its
// notices and its last configuration (they are listed with the account's state).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "connection/attempt/connect_flow.h"
#include "connection/attempt/route_change.h"
#include "session/account_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "connection/attempt/connect_wait_dialog.h"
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
        // The tunnel went down without a tap, with the service's reason.
        std::function<int(const QString &reason)> unaskedEnd;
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
    // What a start of the account that went still does: nothing, stopped once it can be, or
    // stopped and not yet settled.
    enum class OldStart { None, Due, Sent };

    QObject *view() const;
    // Shown now, or kept for the next dashboard of this account (the newest only); `what`
    // names it for the account's state list.
    void tell(std::function<int(const Presenter &)> show, bool startFailure, std::string what);
    void withdrawStartFailure();
    void dropHeld();
    std::vector<AccountState::Piece> accountPieces();
    // The account went: the attempt, its restart, notices, wait dialog and last configuration.
    void endForAccount();
    void stopOldStart();
    QCoro::Task<void> tellUnaskedEnd();
    // The signed-in account's scope now; none without an account holder.
    std::optional<Epoch::Ticket> accountScope() const;

    QPointer<QevProvider> m_provider;
    QPointer<ApiProvider> m_account;
    ConnectFlow *m_flow = nullptr;
    RouteChange *m_route = nullptr;
    QPointer<QObject> m_screen;
    Presenter m_presenter;
    std::function<int(const Presenter &)> m_held;
    bool m_heldIsStartFailure = false;
    std::string m_heldWhat;
    std::optional<Epoch::Ticket> m_heldScope;
    OldStart m_oldStart = OldStart::None;
    int m_startFailureBanner = 0;
    ConnectWaitDialog m_waitDialog;
    AccountState::Registration m_accountState;
};

} // namespace tv
