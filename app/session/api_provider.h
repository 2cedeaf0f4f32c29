#pragma once
// The account state holder of the user interface: the signed-in user and the sign-in flows, with
// the busy flag and error text the screens show. The account's data lives in one holder per area
// (membership and configuration, catalogue, devices and orders, wallet and referrals, notices and
// support), owned here and shown to QML as constant properties. Every backend operation goes
// through the session service and never fails to its caller (the support-ticket submission is the
// one exception).
//
// The session and the busy flag have their own change signals, and each area holder its own, so a
// change in one area does not rebuild views of another.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/clock.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/liveness.h"
#include "session/account_scope.h"
#include "session/account_common.h"
#include "session/account_state.h"
Q_MOC_INCLUDE("session/catalogue_holder.h")

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#endif

namespace tv {

template <typename T>
class ApiResult;

class ApiService;
class CatalogueHolder;
class DevicesOrdersHolder;
class LocalStore;
class MembershipHolder;
class NoticesHolder;
class TunnelControl;
class WalletHolder;

// One text per discovery failure reason, in the order serverUnreachable, noNetwork,
// cloudflareBlocked, bitlyBlocked, githubBlocked, unknown.
using LoginErrorTexts = std::array<QString, 6>;

class ApiProvider : public QObject, public Liveness, public AccountCommon {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the account holder")

    // session
    Q_PROPERTY(QVariant user READ userVariant NOTIFY sessionChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY sessionChanged)
    // busy
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY busyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY busyChanged)
    // the account's data, one holder per area
    Q_PROPERTY(tv::CatalogueHolder *catalogueHolder READ catalogueHolderObject CONSTANT)

public:
    explicit ApiProvider(ApiService &service, QObject *parent = nullptr);
    ~ApiProvider() override;

    ApiService &apiService() const override { return m_service; }
    ApiProviderTimings &timings() override { return m_timings; }

    MembershipHolder &membershipHolder() const { return *m_membership; }
    CatalogueHolder &catalogueHolder() const { return *m_catalogue; }
    DevicesOrdersHolder &devicesOrdersHolder() const { return *m_devicesOrders; }
    WalletHolder &walletHolder() const { return *m_wallet; }
    NoticesHolder &noticesHolder() const { return *m_notices; }

    // --- set-up and tear-down (the root view, in this order) ---
    void attachLocalStore(LocalStore *store);
    // The connection holder: its status word and its stop request.
    void setQevProvider(std::shared_ptr<TunnelControl> tunnel);
    LocalStore *localStore() const override;
    // Removes the store listener, closes the service's streams, ends notifications.
    void dispose();

    // --- logout ---
    // The reply carries "data_kept_on_device": true when the account's data could not be
    // removed from this device.
    QCoro::Task<Json> logout(bool localOnly = false);

    // --- sign-in and account lifecycle ---
    // `profileFailedText`: what to say when the sign-in was taken but the account's profile could
    // not be read after it (the service's own words are English).
    QCoro::Task<bool> login(QString identifier, QString password, std::optional<QString> failureText,
                            std::optional<QString> discoveringText, LoginErrorTexts outageTexts,
                            std::optional<QString> profileFailedText = std::nullopt);
    QCoro::Task<bool> sendRegistrationCode(QString email, QString password);
    QCoro::Task<bool> registerAccount(std::optional<QString> email, QString password, std::optional<QString> code = std::nullopt,
                                      std::optional<QString> referrer = std::nullopt,
                                      std::optional<QString> username = std::nullopt);
    QCoro::Task<bool> createGuestAccountSilently();
    // After a sign-in: false when its token could not be stored, so this device will not
    // remember it (waits for the store, which may be asking the user to unlock it).
    QCoro::Task<bool> sessionRemembered();
    // {"success": boolean, "message": text or null}
    QCoro::Task<Json> sendPasswordResetCode(QString identifier, QString password);
    QCoro::Task<bool> resetPassword(QString identifier, QString password, QString code);
    QCoro::Task<Json> sendAccountDeletionCode(QString password);
    QCoro::Task<bool> deleteAccount(QString password, QString code);
    QCoro::Task<bool> deleteUsernameAccount(QString password);
    QCoro::Task<bool> checkAuth(bool cacheable = false);
    QCoro::Task<void> refreshSession();
    QCoro::Task<void> loadAuthData(bool cacheable = false);
    // Waits (at most about 2 s) for a running tunnel to stop before a sign-in call.
    QCoro::Task<void> stopTunnelForAuth();

    // --- getters (C++) ---
    const std::optional<Json> &user() const override { return m_user; }
    bool isAuthenticated() const override;
    std::optional<QString> authToken() const;
    // The session's token and account taken together (never one account's id with another's
    // token, as the holder's own user copy follows the session a moment later).
    AccountScope accountScope() const;
    bool isAdmin() const override;
    std::optional<QString> username() const;
    bool isUsernameAccount() const;
    std::optional<QString> email() const;
    QString userId() const;
    std::optional<QString> registrationDate() const;
    QString displayName() const;
    bool isGuest() const;
    bool isSessionFromCache() const;
    bool isApiUnavailable() const;

    bool isLoading() const override { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // --- for the area holders (what AccountCommon says of each) ---
    void setError(std::optional<QString> text) override;
    void recordError(std::optional<QString> text) override { m_errorMessage = std::move(text); }
    void announceBusy() override;
    void followSession(QObject *receiver, std::function<void()> react) override;
    void followBusy(QObject *receiver, std::function<void()> react) override;
    std::function<void(bool)> loadingClearingError() override;
    std::function<void(bool)> loadingOnly() override;
    void writeUserEntry(const char *key, Json value) override;
    apphost::TunnelStatus tunnelStatus() const override;
    bool tunnelUp() const override;

signals:
    void sessionChanged();
    void busyChanged();

private:
    void announceSession();
    void setLoadingClearingError(bool value);
    void setLoadingOnly(bool value);
    std::function<void(bool)> loadingCallback(void (ApiProvider::*set)(bool));
    void onUserEvent(const Json &user);
    void adoptUser(const Json &user);
    void onAccountChanged();
    void onLocalStoreChanged();
    Json descriptorForCall() const;
    // Runs a call that mails a code with the loading flag: success with the server's message,
    // else the error.
    QCoro::Task<Json> requestCode(std::function<QCoro::Task<Json>()> call);
    Json codeSentOutcome(const ApiResult<Json> &result);
    void adoptStoreDescriptor(bool fallbackToCollected);
    QCoro::Task<bool> reloadSignedIn();

    // The wipe of every holder's account pieces; `signIn`: a sign-in's own stored session stays;
    // `serviceWiped`: the service's logout has wiped its own already.
    void wipeAccount(bool signIn = false, bool serviceWiped = false);
    std::vector<AccountState::Piece> accountPieces();
    static QCoro::Task<bool> loginCall(QPointer<ApiProvider> self, QString identifier, QString password,
                                       std::optional<QString> failureText, LoginErrorTexts outageTexts,
                                       std::optional<QString> profileFailedText);
    static QCoro::Task<bool> registrationCall(QPointer<ApiProvider> self, std::optional<QString> email, QString password,
                                              std::optional<QString> code, std::optional<QString> referrer,
                                              std::optional<QString> username, bool complete);
    static QCoro::Task<bool> checkAuthCall(QPointer<ApiProvider> self, bool cacheable);
    // Login and registration: the tunnel stopped, the device descriptor taken, then `call` run
    // with the loading flag; its failure text (none when dropped) becomes the error.
    QCoro::Task<bool> runSignInStep(bool fallbackToCollected, std::function<QCoro::Task<bool>()> call);
    QCoro::Task<bool> finishDeletion(std::function<QCoro::Task<Json>()> call);

    // QML views of the fields
    QVariant userVariant() const;
    QString authTokenText() const { return authToken().value_or(QString()); }
    QString usernameText() const { return username().value_or(QString()); }
    QString emailText() const { return email().value_or(QString()); }
    QString registrationDateText() const { return registrationDate().value_or(QString()); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    CatalogueHolder *catalogueHolderObject() const { return m_catalogue.get(); }

    ApiService &m_service;
    ApiProviderTimings m_timings;
    QPointer<LocalStore> m_store;
    QMetaObject::Connection m_storeConnection;
    std::shared_ptr<TunnelControl> m_tunnel;
    bool m_wipingStore = false;

    std::optional<Json> m_user;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    AccountState::Registration m_accountState;
    // Declared last: they go first, while the session fields they read are still there.
    std::unique_ptr<MembershipHolder> m_membership;
    std::unique_ptr<CatalogueHolder> m_catalogue;
    std::unique_ptr<DevicesOrdersHolder> m_devicesOrders;
    std::unique_ptr<WalletHolder> m_wallet;
    std::unique_ptr<NoticesHolder> m_notices;
};

} // namespace tv
