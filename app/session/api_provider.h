#pragma once
// The account state holder of the user interface: the signed-in user, membership and quota,
// catalogue, devices, orders, wallet, referrals, notices and legal documents, with the busy flags
// and error text the screens show. Every backend operation goes through the session service and
// never fails to its caller (the support-ticket submission is the one exception).
//
// Views bind to the properties; each group of fields has its own change signal so a change in
// one group does not rebuild views of another. changed() follows every notification.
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
#include "session/account_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#endif

namespace tv {

template <typename T>
class ApiResult;

class ApiService;
class LocalStore;
class TunnelControl;

// Durations of the holder; tests may shrink them.
struct ApiProviderTimings {
    Millis productsReuse{300000};   // a products load is reused this long
    Millis configStartupWait{4000}; // a non-forced config fetch waits this long for discovery
};

// Characters of a text as a person counts them: one per code point, not per UTF-16 unit.
qsizetype characterCount(QStringView text);

// One text per discovery failure reason, in the order serverUnreachable, noNetwork,
// cloudflareBlocked, bitlyBlocked, githubBlocked, unknown.
using LoginErrorTexts = std::array<QString, 6>;

class ApiProvider : public QObject, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the account holder")

    // session
    Q_PROPERTY(QVariant user READ userVariant NOTIFY sessionChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY sessionChanged)
    Q_PROPERTY(QString authToken READ authTokenText NOTIFY sessionChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY sessionChanged)
    Q_PROPERTY(QString username READ usernameText NOTIFY sessionChanged)
    Q_PROPERTY(bool isUsernameAccount READ isUsernameAccount NOTIFY sessionChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY sessionChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY sessionChanged)
    Q_PROPERTY(QString registrationDate READ registrationDateText NOTIFY sessionChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY sessionChanged)
    Q_PROPERTY(bool isGuest READ isGuest NOTIFY sessionChanged)
    Q_PROPERTY(bool isSessionFromCache READ isSessionFromCache NOTIFY sessionChanged)
    Q_PROPERTY(bool isApiUnavailable READ isApiUnavailable NOTIFY sessionChanged)
    // busy
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY busyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY busyChanged)
    // membership and quota
    Q_PROPERTY(QVariant membership READ membershipVariant NOTIFY membershipChanged)
    Q_PROPERTY(bool isMember READ isMember NOTIFY membershipChanged)
    Q_PROPERTY(QString membershipExpiresAt READ membershipExpiresAtText NOTIFY membershipChanged)
    Q_PROPERTY(bool isMembershipExpired READ isMembershipExpired NOTIFY membershipChanged)
    Q_PROPERTY(bool isCachedMembershipExpired READ isCachedMembershipExpired NOTIFY membershipChanged)
    Q_PROPERTY(qint64 monthGigabytes READ monthGigabytes NOTIFY membershipChanged)
    Q_PROPERTY(qint64 capGigabytes READ capGigabytes NOTIFY membershipChanged)
    Q_PROPERTY(bool showQuotaWarning READ showQuotaWarning NOTIFY membershipChanged)
    Q_PROPERTY(bool isOverQuota READ isOverQuota NOTIFY membershipChanged)
    Q_PROPERTY(QStringList allowedCountries READ allowedCountries NOTIFY membershipChanged)
    Q_PROPERTY(QString quotaResetsAt READ quotaResetsAt NOTIFY membershipChanged)
    Q_PROPERTY(bool isRefreshingMembership READ isRefreshingMembership NOTIFY membershipChanged)
    Q_PROPERTY(bool configStale READ configStale NOTIFY membershipChanged)
    // zone
    Q_PROPERTY(QString selectedZone READ selectedZone NOTIFY zoneChanged)
    Q_PROPERTY(bool isAutoZone READ isAutoZone NOTIFY zoneChanged)
    // catalogue
    Q_PROPERTY(QVariantList products READ productsVariant NOTIFY catalogueChanged)
    Q_PROPERTY(QVariantList bonuses READ bonusesVariant NOTIFY catalogueChanged)
    Q_PROPERTY(bool isLoadingBonuses READ isLoadingBonuses NOTIFY catalogueChanged)
    Q_PROPERTY(QVariantList servers READ serversVariant NOTIFY catalogueChanged)
    Q_PROPERTY(int serverCountOffset READ serverCountOffset NOTIFY catalogueChanged)
    Q_PROPERTY(QStringList referralShortDomains READ referralShortDomains NOTIFY catalogueChanged)
    Q_PROPERTY(QVariantList referralRewardTiers READ referralRewardTiersVariant NOTIFY catalogueChanged)
    Q_PROPERTY(int referralRewardTierCount READ referralRewardTierCount NOTIFY catalogueChanged)
    Q_PROPERTY(QVariant payoutConfig READ payoutConfigVariant NOTIFY catalogueChanged)
    Q_PROPERTY(QVariant firstCommissionPercent READ firstCommissionPercentVariant NOTIFY catalogueChanged)
    // devices
    Q_PROPERTY(QVariantList devices READ devicesVariant NOTIFY devicesChanged)
    Q_PROPERTY(int deviceLimit READ deviceLimit NOTIFY devicesChanged)
    // orders
    Q_PROPERTY(QVariantList orders READ ordersVariant NOTIFY ordersChanged)
    Q_PROPERTY(QVariantList filteredOrders READ filteredOrdersVariant NOTIFY ordersChanged)
    Q_PROPERTY(QString orderStatusFilter READ orderStatusFilter WRITE setOrderStatusFilter NOTIFY ordersChanged)
    // wallet
    Q_PROPERTY(qint64 balance READ balance NOTIFY walletChanged)
    Q_PROPERTY(qint64 clearingBalance READ clearingBalance NOTIFY walletChanged)
    Q_PROPERTY(qint64 availableBalance READ availableBalance NOTIFY walletChanged)
    Q_PROPERTY(QString walletId READ walletId NOTIFY walletChanged)
    Q_PROPERTY(QVariantList walletTransactions READ walletTransactionsVariant NOTIFY walletChanged)
    // referrals and commissions
    Q_PROPERTY(QString referralCode READ referralCode NOTIFY referralChanged)
    Q_PROPERTY(int referralTier READ referralTier NOTIFY referralChanged)
    Q_PROPERTY(QVariantList referrals READ referralsVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariant downline READ downlineVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariantList downlineCountsByLevel READ downlineCountsByLevelVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariantList downlineJoinedThisMonth READ downlineJoinedThisMonthVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariant commissionStats READ commissionStatsVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariantList commissionHistory READ commissionHistoryVariant NOTIFY referralChanged)
    // notices
    Q_PROPERTY(QVariantList notices READ noticesVariant NOTIFY noticesChanged)
    Q_PROPERTY(int unreadNoticeCount READ unreadNoticeCount NOTIFY noticesChanged)
    Q_PROPERTY(bool isLoadingNotices READ isLoadingNotices NOTIFY noticesChanged)
    // legal
    Q_PROPERTY(QVariantList legalDocuments READ legalDocumentsVariant NOTIFY legalChanged)

public:
    // Groups of fields, one change signal each.
    enum Group : unsigned {
        Session = 1u << 0,
        Busy = 1u << 1,
        MembershipGroup = 1u << 2,
        Zone = 1u << 3,
        Catalogue = 1u << 4,
        Devices = 1u << 5,
        Orders = 1u << 6,
        Wallet = 1u << 7,
        Referral = 1u << 8,
        Notices = 1u << 9,
        Legal = 1u << 10,
        All = (1u << 11) - 1,
    };

    explicit ApiProvider(ApiService &service, QObject *parent = nullptr);
    ~ApiProvider() override;

    ApiService &apiService() const { return m_service; }
    ApiProviderTimings &timings() { return m_timings; }

    // --- set-up and tear-down (the root view, in this order) ---
    void attachLocalStore(LocalStore *store);
    // The connection holder: its status word and its stop request.
    void setQevProvider(std::shared_ptr<TunnelControl> tunnel);
    LocalStore *localStore() const;
    // Removes the store listener, closes the service's streams, ends notifications.
    void dispose();

    // --- account reset and logout ---
    // Clears the account state (does not notify).
    void resetAccountState();
    QCoro::Task<Json> logout(bool localOnly = false);

    // --- sign-in and account lifecycle ---
    QCoro::Task<bool> login(QString identifier, QString password, std::optional<QString> failureText,
                            std::optional<QString> discoveringText, LoginErrorTexts outageTexts);
    QCoro::Task<bool> sendRegistrationCode(QString email, QString password);
    QCoro::Task<bool> registerAccount(std::optional<QString> email, QString password, std::optional<QString> code = std::nullopt,
                                      std::optional<QString> referrer = std::nullopt,
                                      std::optional<QString> username = std::nullopt);
    QCoro::Task<bool> createGuestAccountSilently();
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

    // --- membership, quota and connection configuration ---
    QCoro::Task<void> refreshMembership();
    void restoreCachedMembership();
    QCoro::Task<void> applyMembership(Json data);
    // Returns the previous over-quota flag.
    bool applyUsage(const std::optional<Json> &usage);
    Q_INVOKABLE bool isCountryRestricted(const QString &country) const;
    QCoro::Task<std::optional<QString>> getConnectionConfig();
    QCoro::Task<std::optional<QString>> fetchConnectionConfig(bool forceRefresh = false, bool persist = true);
    QCoro::Task<std::optional<QString>> refreshConnectionConfig();
    QCoro::Task<void> saveConnectionConfig(QString encoded);

    // --- products, bonuses, servers, zones and rules ---
    QCoro::Task<void> loadProducts(bool force = false);
    QCoro::Task<void> loadShopData();
    // The last plans and bonuses load ended without a fresh answer for one of them (what is shown
    // is the earlier list, or the cached one).
    bool catalogueLoadFailed() const { return m_catalogueLoadFailed; }
    QCoro::Task<bool> claimBonus(QString name);
    QCoro::Task<void> loadBonuses(bool force = false);
    QCoro::Task<void> loadServers();
    // The last server-list load ended without an answer (what is shown is the earlier list).
    bool serversLoadFailed() const { return m_serversLoadFailed; }
    Q_INVOKABLE void selectZone(const QString &name);
    Q_INVOKABLE void setSelectedZoneLabel(const QString &label);
    QCoro::Task<void> loadReferralRule();
    QCoro::Task<void> loadReferralRules();
    QCoro::Task<void> prefetchRule();

    // --- devices and orders ---
    QCoro::Task<void> loadDevices();
    QCoro::Task<bool> removeDevice(QString serial);
    QCoro::Task<void> loadOrders();
    QCoro::Task<bool> cancelOrder(QString id);
    Q_INVOKABLE void setOrderStatusFilter(const QString &status);

    // --- wallet, referrals and commissions ---
    QCoro::Task<void> loadWallet();
    QCoro::Task<void> loadReferralCode();
    QCoro::Task<void> loadReferralStats();
    QCoro::Task<void> loadCommissions(bool force = false);
    QCoro::Task<void> loadDownline();

    // --- notices, tickets, rating and legal documents ---
    QCoro::Task<bool> loadNotices();
    QCoro::Task<bool> markNoticeRead(QString id);
    QCoro::Task<bool> markAllNoticesRead();
    QCoro::Task<bool> refreshUnreadNoticeCount();
    QCoro::Task<bool> publishNotice(QString title, QString content);
    QCoro::Task<Json> loadSupportTickets();
    // The ticket list, or the failure with its text (also recorded as errorMessage), so a caller
    // can tell a failed load from an account without tickets.
    QCoro::Task<ApiResult<Json>> loadSupportTicketList();
    // The new ticket's map or null; a refusal throws tv::Exception ("Exception: <refusal text>").
    QCoro::Task<Json> submitSupportTicket(QString subject, QString content);
    // {"success": boolean, "error": text (only on failure)}
    QCoro::Task<Json> replyToTicket(std::int64_t ticketId, QString message);
    QCoro::Task<std::optional<std::int64_t>> loadRating();
    QCoro::Task<bool> submitRating(std::int64_t stars);
    QCoro::Task<Json> syncLegalDocuments();

    // --- getters (C++) ---
    const std::optional<Json> &user() const { return m_user; }
    bool isAuthenticated() const;
    std::optional<QString> authToken() const;
    // The session's token and account taken together (never one account's id with another's
    // token, as the holder's own user copy follows the session a moment later).
    AccountScope accountScope() const;
    bool isAdmin() const;
    std::optional<QString> username() const;
    bool isUsernameAccount() const;
    std::optional<QString> email() const;
    QString userId() const;
    std::optional<QString> registrationDate() const;
    QString displayName() const;
    bool isGuest() const;
    bool isSessionFromCache() const;
    bool isApiUnavailable() const;

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    const std::optional<Json> &membership() const { return m_membership; }
    const std::optional<Instant> &membershipExpiry() const { return m_membershipExpiry; }
    bool isMember() const;
    std::optional<QString> membershipExpiresAt() const;
    bool isMembershipExpired() const;
    bool isCachedMembershipExpired() const;
    std::int64_t monthBytes() const { return m_monthBytes; }
    std::int64_t capBytes() const { return m_capBytes; }
    std::int64_t monthGigabytes() const { return m_monthBytes / 1'000'000'000; }
    std::int64_t capGigabytes() const { return m_capBytes / 1'000'000'000; }
    bool showQuotaWarning() const { return m_showQuotaWarning; }
    bool isOverQuota() const { return m_overQuota; }
    QStringList allowedCountries() const { return m_allowedCountries; }
    QString quotaResetsAt() const { return m_quotaResetsAt; }
    bool isRefreshingMembership() const { return m_isRefreshingMembership; }
    bool configStale() const { return m_configStale; }

    QString selectedZone() const { return m_selectedZone; }
    bool isAutoZone() const { return m_isAutoZone; }

    const Json &products() const { return m_products; }
    const Json &bonuses() const { return m_bonuses; }
    bool isLoadingBonuses() const { return m_isLoadingBonuses; }
    bool bonusesLoadedOnce() const { return m_bonusesLoadedOnce; }
    const Json &servers() const { return m_servers; }
    int serverCountOffset() const { return m_serverCountOffset; }
    QStringList referralShortDomains() const { return m_referralShortDomains; }
    const Json &referralRewardTiers() const { return m_referralRewardTiers; }
    int referralRewardTierCount() const { return static_cast<int>(m_referralRewardTiers.size()); }
    const Json &payoutConfig() const { return m_payoutConfig; }
    const std::vector<double> &firstCommissionRates() const { return m_firstCommissionRates; }
    std::optional<std::int64_t> firstCommissionPercent() const;
    const std::optional<Instant> &productsLoadedAt() const { return m_productsLoadedAt; }

    const Json &devices() const { return m_devices; }
    int deviceLimit() const { return m_deviceLimit ? static_cast<int>(*m_deviceLimit) : 10; }
    const std::optional<std::int64_t> &rawDeviceLimit() const { return m_deviceLimit; }

    const Json &orders() const { return m_orders; }
    Json filteredOrders() const;
    QString orderStatusFilter() const { return m_orderStatusFilter; }

    std::int64_t balance() const { return m_balance; }
    std::int64_t clearingBalance() const { return m_clearingBalance; }
    std::int64_t availableBalance() const { return m_availableBalance; }
    QString walletId() const { return m_walletId; }
    // Wallet reads started so far, and the number of the newest started one whose balance came
    // back: a read that began after some moment has succeeded when the second passes the first
    // as it was then.
    std::uint64_t walletReadsStarted() const { return m_walletReadsStarted; }
    std::uint64_t newestWalletRead() const { return m_newestWalletRead; }
    Json walletTransactions() const { return m_walletTransactions; }

    QString referralCode() const;
    int referralTier() const { return static_cast<int>(m_referralTier); }
    const Json &referrals() const { return m_referrals; }
    const Json &downline() const { return m_downline; }
    std::map<int, int> downlineCountsByLevel() const;
    std::map<int, int> downlineJoinedThisMonth() const;
    const Json &commissionStats() const { return m_commissionStats; }
    const Json &commissionHistory() const { return m_commissionHistory; }
    // Figures of the referral statistics (no screen reads them; kept for the wipe rules).
    const std::map<QString, QString> &referralStats() const { return m_referralStats; }
    std::int64_t totalReferrals() const { return m_totalReferrals; }
    std::int64_t totalEarned() const { return m_totalEarned; }

    // Notice maps (the Notice model's form).
    Json notices() const { return m_notices; }
    int unreadNoticeCount() const { return static_cast<int>(m_unreadNoticeCount); }
    bool isLoadingNotices() const { return m_isLoadingNotices; }

    Json legalDocuments() const { return m_legalDocuments; }

signals:
    void sessionChanged();
    void busyChanged();
    void membershipChanged();
    void zoneChanged();
    void catalogueChanged();
    void devicesChanged();
    void ordersChanged();
    void walletChanged();
    void referralChanged();
    void noticesChanged();
    void legalChanged();
    // After every notification, whatever the group.
    void changed();

private:
    friend struct ApiProviderProbe; // tests look at internal fields

    void notify(unsigned groups);
    void setLoadingClearingError(bool value);
    void setLoadingOnly(bool value);
    void setError(std::optional<QString> text, unsigned extraGroups = 0);
    void onUserEvent(const Json &user);
    void onAccountChanged();
    void onLocalStoreChanged();
    void zoneFromStore();
    void clearMembershipFields();
    void resetQuota();
    bool tunnelUp() const;
    QString tunnelStatus() const;
    Json descriptorForCall() const;
    // Runs a call that mails a code with the loading flag: success with the server's message,
    // else the error.
    QCoro::Task<Json> requestCode(std::function<QCoro::Task<Json>()> call);
    Json codeSentOutcome(const ApiResult<Json> &result);
    void adoptStoreDescriptor(bool fallbackToCollected);

    void writeUserEntry(const char *key, Json value);
    // The wipe of every holder's account pieces; `signIn`: a sign-in's own stored session stays.
    void wipeAccount(bool signIn = false);
    std::vector<AccountState::Piece> accountPieces();
    std::function<void(bool)> loadingClearingError();
    std::function<void(bool)> loadingOnly();
    static QCoro::Task<bool> loginCall(QPointer<ApiProvider> self, QString identifier, QString password,
                                       std::optional<QString> failureText, LoginErrorTexts outageTexts);
    static QCoro::Task<bool> registrationCall(QPointer<ApiProvider> self, std::optional<QString> email, QString password,
                                              std::optional<QString> code, std::optional<QString> referrer,
                                              std::optional<QString> username, bool complete);
    static QCoro::Task<bool> checkAuthCall(QPointer<ApiProvider> self, bool cacheable);
    // Login and registration: the tunnel stopped, the device descriptor taken, then `call` run
    // with the loading flag; its failure text (none when dropped) becomes the error.
    QCoro::Task<bool> runSignInStep(bool fallbackToCollected, std::function<QCoro::Task<bool>()> call);
    QCoro::Task<bool> finishDeletion(std::function<QCoro::Task<Json>()> call);
    static QCoro::Task<bool> membershipCall(QPointer<ApiProvider> self);
    static QCoro::Task<void> refreshAfterOverQuota(QPointer<ApiProvider> self);

    static QCoro::Task<void> productsLoadOf(QPointer<ApiProvider> self);
    static QCoro::Task<bool> serversCall(QPointer<ApiProvider> self);
    static QCoro::Task<bool> ruleTiersOf(QPointer<ApiProvider> self);
    static QCoro::Task<void> devicesCall(QPointer<ApiProvider> self);
    static QCoro::Task<bool> removeDeviceCall(QPointer<ApiProvider> self, QString serial);
    static QCoro::Task<void> ordersCall(QPointer<ApiProvider> self);
    static QCoro::Task<bool> cancelOrderCall(QPointer<ApiProvider> self, QString id);
    static QCoro::Task<void> walletCall(QPointer<ApiProvider> self);
    static QCoro::Task<void> referralCodeCall(QPointer<ApiProvider> self);
    static QCoro::Task<bool> referralStatsCall(QPointer<ApiProvider> self);
    static QCoro::Task<bool> commissionsCall(QPointer<ApiProvider> self, bool force);
    static QCoro::Task<bool> downlineCall(QPointer<ApiProvider> self);
    static QCoro::Task<Json> ticketsCall(QPointer<ApiProvider> self);
    static QCoro::Task<Json> replyCall(QPointer<ApiProvider> self, std::int64_t ticketId, QString message);
    static QCoro::Task<Json> legalSyncOf(QPointer<ApiProvider> self);
    QCoro::Task<void> runProductsHalf();
    QCoro::Task<void> runBonusHalf();
    QCoro::Task<void> runProductsLoad();
    QCoro::Task<bool> applyRuleTiers();
    void applyReferralStats(const Json &stats);
    // A read answering one object: the error cleared, then `apply` given the data of a success.
    static QCoro::Task<bool> objectRead(QPointer<ApiProvider> self, QCoro::Task<Json> (*fetch)(ApiProvider &),
                                        void (*apply)(ApiProvider &, const Json &));
    // The end of a load: its failure text becomes the error (a dropped load says nothing), then
    // `groups` are announced.
    template <typename T>
    void endLoad(const ApiResult<T> &result, unsigned groups)
    {
        if (!result.isSuccess() && !result.isDropped())
            m_errorMessage = result.errorMessage();
        notify(groups);
    }
    QCoro::Task<Json> runLegalSync();

    // QML views of the fields
    QVariant userVariant() const;
    QString authTokenText() const { return authToken().value_or(QString()); }
    QString usernameText() const { return username().value_or(QString()); }
    QString emailText() const { return email().value_or(QString()); }
    QString registrationDateText() const { return registrationDate().value_or(QString()); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QVariant membershipVariant() const;
    QString membershipExpiresAtText() const { return membershipExpiresAt().value_or(QString()); }
    QVariantList productsVariant() const;
    QVariantList bonusesVariant() const;
    QVariantList serversVariant() const;
    QVariantList referralRewardTiersVariant() const;
    QVariant payoutConfigVariant() const;
    QVariant firstCommissionPercentVariant() const;
    QVariantList devicesVariant() const;
    QVariantList ordersVariant() const;
    QVariantList filteredOrdersVariant() const;
    QVariantList walletTransactionsVariant() const;
    QVariantList referralsVariant() const;
    QVariant downlineVariant() const;
    QVariantList downlineCountsByLevelVariant() const;
    QVariantList downlineJoinedThisMonthVariant() const;
    QVariant commissionStatsVariant() const;
    QVariantList commissionHistoryVariant() const;
    QVariantList noticesVariant() const;
    QVariantList legalDocumentsVariant() const;

    ApiService &m_service;
    ApiProviderTimings m_timings;
    QPointer<LocalStore> m_store;
    QMetaObject::Connection m_storeConnection;
    std::shared_ptr<TunnelControl> m_tunnel;
    bool m_wipingStore = false;

    std::optional<Json> m_user;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_configStale = false;
    Json m_devices = Json::array();
    std::optional<std::int64_t> m_deviceLimit;
    Json m_orders = Json::array();
    QString m_orderStatusFilter = QStringLiteral("all");
    std::int64_t m_balance = 0;
    std::int64_t m_clearingBalance = 0;
    std::int64_t m_availableBalance = 0;
    QString m_walletId;
    std::uint64_t m_walletReadsStarted = 0;
    std::uint64_t m_newestWalletRead = 0;
    Json m_walletTransactions = Json::array();
    QString m_referralCode;
    std::int64_t m_totalReferrals = 0;
    std::int64_t m_activeReferrals = 0;
    std::int64_t m_totalEarned = 0;
    std::int64_t m_pendingRewards = 0;
    QString m_currentTier;
    QString m_nextTier;
    std::int64_t m_referralsToNextTier = 0;
    double m_conversionRate = 0.0;
    Json m_referrals = Json::array();
    Json m_downline = Json::object();
    Json m_commissionStats = Json::object();
    Json m_commissionHistory = Json::array();
    std::int64_t m_referralTier = 1;
    Json m_referralRewardTiers = Json::array();
    std::vector<double> m_firstCommissionRates;
    std::map<QString, QString> m_referralStats;
    Json m_payoutConfig = Json::object();
    int m_serverCountOffset = 50;
    QStringList m_referralShortDomains;
    Json m_products = Json::array();
    std::optional<Json> m_membership;
    std::optional<Instant> m_membershipExpiry;
    std::int64_t m_monthBytes = 0;
    std::int64_t m_capBytes = 0;
    bool m_showQuotaWarning = false;
    bool m_overQuota = false;
    QStringList m_allowedCountries;
    QString m_quotaResetsAt;
    bool m_isRefreshingMembership = false;
    Json m_bonuses = Json::array();
    bool m_isLoadingBonuses = false;
    Json m_notices = Json::array();
    std::int64_t m_unreadNoticeCount = 0;
    bool m_isLoadingNotices = false;
    Json m_servers = Json::array();
    QString m_selectedZone = QStringLiteral("All");
    bool m_isAutoZone = true;
    bool m_bonusesLoadedOnce = false;
    std::optional<Instant> m_productsLoadedAt;
    std::optional<std::chrono::nanoseconds> m_productsLoadedMono;
    bool m_catalogueLoadFailed = false;
    bool m_serversLoadFailed = false;
    SingleFlight<void> m_productsLoad;
    Json m_legalDocuments = Json::array();
    SingleFlight<Json> m_legalDocumentsSync;
    AccountState::Registration m_accountState;
};

} // namespace tv
