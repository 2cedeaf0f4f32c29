// The account holder's core: construction, the store and stream listeners, notifications, the
// account reset, logout and the getters.
#include "session/api_provider.h"

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "core/log.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/device_descriptor.h"
#include "session/local_store.h"
#include "session/tunnel_control.h"

namespace tv {

ApiProvider::ApiProvider(ApiService &service, QObject *parent) : QObject(parent), m_service(service)
{
    m_accountState = AccountState::Registration(accountPieces());
    connect(&m_service, &ApiService::userEvent, this, &ApiProvider::onUserEvent);
    connect(&m_service, &ApiService::accountChanged, this, &ApiProvider::onAccountChanged, Qt::DirectConnection);
    connect(&m_service, &ApiService::deviceEvent, this, [this](const Json &devices) {
        m_devices = devices.is_array() ? devices : Json::array();
        notify(Devices);
    });
    connect(&m_service, &ApiService::orderEvent, this, [this](const Json &orders) {
        m_orders = orders.is_array() ? orders : Json::array();
        notify(Orders);
    });
    if (m_service.user() && m_service.token()) {
        m_user = *m_service.user();
        m_balance = provider_support::intOr(*m_user, "balance", 0);
    }
}

ApiProvider::~ApiProvider() = default;

void ApiProvider::onUserEvent(const Json &user)
{
    if (user.is_null()) {
        m_user.reset();
    } else {
        // Announcements are queued: the service's map is newer than the copy in the event (it
        // may carry the membership entries written since).
        m_user = m_service.user() ? *m_service.user() : user;
        m_balance = provider_support::intOr(*m_user, "balance", 0);
    }
    notify(Session | Wallet | Referral | MembershipGroup);
}

void ApiProvider::notify(unsigned groups)
{
    if (!live())
        return;
    if (groups & Session)
        emit sessionChanged();
    if (groups & Busy)
        emit busyChanged();
    if (groups & MembershipGroup)
        emit membershipChanged();
    if (groups & Zone)
        emit zoneChanged();
    if (groups & Catalogue)
        emit catalogueChanged();
    if (groups & Devices)
        emit devicesChanged();
    if (groups & Orders)
        emit ordersChanged();
    if (groups & Wallet)
        emit walletChanged();
    if (groups & Referral)
        emit referralChanged();
    if (groups & Notices)
        emit noticesChanged();
    if (groups & Legal)
        emit legalChanged();
    emit changed();
}

// The referral code getter answers "..." while busy, so the busy flag touches that group too.
void ApiProvider::setLoadingClearingError(bool value)
{
    m_isLoading = value;
    if (value)
        m_errorMessage.reset();
    notify(Busy | Referral);
}

void ApiProvider::setLoadingOnly(bool value)
{
    m_isLoading = value;
    notify(Busy | Referral);
}

void ApiProvider::setError(std::optional<QString> text, unsigned extraGroups)
{
    m_errorMessage = std::move(text);
    notify(Busy | extraGroups);
}

// --- set-up ---

void ApiProvider::attachLocalStore(LocalStore *store)
{
    if (m_store)
        disconnect(m_storeConnection);
    m_store = store;
    if (!store)
        return;
    m_storeConnection = connect(store, &LocalStore::changed, this, &ApiProvider::onLocalStoreChanged);
    if (store->deviceDescriptor())
        m_service.setDeviceDescriptor(*store->deviceDescriptor());
    restoreCachedMembership();
    zoneFromStore();
}

LocalStore *ApiProvider::localStore() const { return m_store.data(); }

void ApiProvider::setQevProvider(std::shared_ptr<TunnelControl> tunnel) { m_tunnel = std::move(tunnel); }

void ApiProvider::onLocalStoreChanged()
{
    if (!m_store)
        return;
    if (!m_wipingStore && !m_membership && m_store->cachedMembership()) {
        restoreCachedMembership();
        notify(MembershipGroup);
    }
    zoneFromStore();
}

void ApiProvider::zoneFromStore()
{
    if (!m_store)
        return;
    const auto &zone = m_store->selectedZone();
    if (zone && !zone->isEmpty()) {
        m_selectedZone = *zone;
        m_isAutoZone = false;
    } else {
        m_isAutoZone = true;
        m_selectedZone = QStringLiteral("Auto");
    }
    notify(Zone);
}

void ApiProvider::dispose()
{
    if (m_store)
        disconnect(m_storeConnection);
    disconnect(&m_service, nullptr, this, nullptr);
    endLife();
}

QString ApiProvider::tunnelStatus() const { return m_tunnel ? m_tunnel->status() : QString(); }

bool ApiProvider::tunnelUp() const
{
    const QString status = tunnelStatus();
    return status == QLatin1String("STARTING") || status == QLatin1String("STARTED");
}

QCoro::Task<void> ApiProvider::stopTunnelForAuth()
{
    auto stop = tv::stopTunnelForAuth(m_tunnel);
    co_await stop;
}

Json ApiProvider::descriptorForCall() const
{
    if (m_store && m_store->deviceDescriptor())
        return *m_store->deviceDescriptor();
    return collectDeviceDescriptor();
}

void ApiProvider::adoptStoreDescriptor(bool fallbackToCollected)
{
    if (m_store && m_store->deviceDescriptor())
        m_service.setDeviceDescriptor(*m_store->deviceDescriptor());
    else if (fallbackToCollected)
        m_service.setDeviceDescriptor(collectDeviceDescriptor());
}

// --- reset and logout ---

void ApiProvider::resetQuota()
{
    m_monthBytes = 0;
    m_capBytes = 0;
    m_showQuotaWarning = false;
    m_overQuota = false;
    m_allowedCountries.clear();
    m_quotaResetsAt.clear();
}

void ApiProvider::clearMembershipFields()
{
    m_membership.reset();
    m_membershipExpiry.reset();
    resetQuota();
}

// What of the holder belongs to the account: everything it loaded for it, the wallet and
// referral figures included, so a sign-in as another account never sees the previous one's data.
std::vector<AccountState::Piece> ApiProvider::accountPieces()
{
    using Piece = AccountState::Piece;
    const auto dump = [](const Json &json) { return json.dump(); };
    return {
        Piece{QStringLiteral("user"), [this] { m_user.reset(); }, [this] { return !m_user; },
              [this] { return m_user ? m_user->dump() : std::string("none"); }},
        Piece{QStringLiteral("devices"),
              [this] {
                  m_devices = Json::array();
                  m_deviceLimit.reset();
              },
              [this] { return m_devices.empty() && !m_deviceLimit; }, [this, dump] { return dump(m_devices); }},
        Piece{QStringLiteral("orders"),
              [this] {
                  m_orders = Json::array();
                  m_orderStatusFilter = QStringLiteral("all");
              },
              [this] { return m_orders.empty() && m_orderStatusFilter == QLatin1String("all"); },
              [this, dump] { return dump(m_orders); }},
        Piece{QStringLiteral("wallet"),
              [this] {
                  m_walletTransactions = Json::array();
                  m_balance = m_clearingBalance = m_availableBalance = 0;
                  m_walletId.clear();
              },
              [this] {
                  return m_walletTransactions.empty() && m_balance == 0 && m_clearingBalance == 0 && m_availableBalance == 0
                      && m_walletId.isEmpty();
              },
              [this, dump] {
                  return std::to_string(m_availableBalance) + "/" + m_walletId.toStdString() + dump(m_walletTransactions);
              }},
        Piece{QStringLiteral("referrals and commissions"),
              [this] {
                  m_referrals = Json::array();
                  m_commissionHistory = Json::array();
                  m_referralCode.clear();
                  m_totalReferrals = m_activeReferrals = m_totalEarned = m_pendingRewards = m_referralsToNextTier = 0;
                  m_currentTier.clear();
                  m_nextTier.clear();
                  m_conversionRate = 0.0;
                  m_referralTier = 1;
                  m_downline = Json::object();
                  m_commissionStats = Json::object();
                  m_referralStats.clear();
              },
              [this] {
                  return m_referrals.empty() && m_commissionHistory.empty() && m_referralCode.isEmpty() && m_totalReferrals == 0
                      && m_activeReferrals == 0 && m_totalEarned == 0 && m_pendingRewards == 0 && m_referralsToNextTier == 0
                      && m_currentTier.isEmpty() && m_nextTier.isEmpty() && m_conversionRate == 0.0 && m_referralTier == 1
                      && m_downline.empty() && m_commissionStats.empty() && m_referralStats.empty();
              },
              [this, dump] {
                  return m_referralCode.toStdString() + dump(m_downline) + dump(m_commissionStats) + dump(m_commissionHistory);
              }},
        Piece{QStringLiteral("catalogue"),
              [this] {
                  m_referralRewardTiers = Json::array();
                  m_firstCommissionRates.clear();
                  m_products = Json::array();
                  m_bonuses = Json::array();
                  m_servers = Json::array();
                  m_payoutConfig = Json::object();
                  m_serverCountOffset = 50;
              },
              [this] {
                  return m_referralRewardTiers.empty() && m_firstCommissionRates.empty() && m_products.empty()
                      && m_bonuses.empty() && m_servers.empty() && m_payoutConfig.empty() && m_serverCountOffset == 50;
              },
              [this, dump] { return dump(m_bonuses) + dump(m_servers) + dump(m_payoutConfig); }},
        Piece{QStringLiteral("notices"),
              [this] {
                  m_notices = Json::array();
                  m_unreadNoticeCount = 0;
                  m_isLoadingNotices = false;
              },
              [this] { return m_notices.empty() && m_unreadNoticeCount == 0 && !m_isLoadingNotices; },
              [this, dump] { return dump(m_notices) + "/" + std::to_string(m_unreadNoticeCount); }},
        Piece{QStringLiteral("membership and quota"), [this] { clearMembershipFields(); },
              [this] {
                  return !m_membership && !m_membershipExpiry && m_monthBytes == 0 && m_capBytes == 0 && !m_showQuotaWarning
                      && !m_overQuota && m_allowedCountries.isEmpty() && m_quotaResetsAt.isEmpty();
              },
              [this] { return m_membership ? m_membership->dump() : std::string("none"); }},
        Piece{QStringLiteral("busy flag and error"),
              [this] {
                  m_errorMessage.reset();
                  m_isLoading = false;
              },
              [this] { return !m_errorMessage && !m_isLoading; },
              {}},
        // What was loaded once belongs to the account too: the next one loads its own.
        Piece{QStringLiteral("catalogue loads"),
              [this] {
                  m_bonusesLoadedOnce = false;
                  m_productsLoadedAt.reset();
                  m_productsLoadedMono.reset();
              },
              [this] { return !m_bonusesLoadedOnce && !m_productsLoadedAt; },
              {}},
    };
}

void ApiProvider::resetAccountState() { m_accountState.wipe(); }

QCoro::Task<Json> ApiProvider::logout(bool localOnly)
{
    QPointer<ApiProvider> self(this);
    auto call = m_service.logout(localOnly);
    Json reply = co_await call;
    if (!self)
        co_return reply;
    if (provider_support::codeOf(reply) == 0)
        wipeAccount();
    co_return reply;
}

// Every holder's pieces of the account go, this holder's, the store's and the session's among
// them. The store's wipe notifies part-way; the cached membership it is about to drop must not
// come back meanwhile.
void ApiProvider::wipeAccount(bool signIn)
{
    m_wipingStore = true;
    AccountState::wipeAll(signIn);
    m_wipingStore = false;
    zoneFromStore();
    notify(All);
}

// A sign-in over another account: the same wipe as a logout, then the new user at once (its
// announcement follows); the sign-in still running keeps its busy flag.
void ApiProvider::onAccountChanged()
{
    const bool busy = m_isLoading;
    wipeAccount(true);
    m_isLoading = busy;
    if (const auto &user = m_service.user()) {
        m_user = *user;
        m_balance = provider_support::intOr(*m_user, "balance", 0);
    }
    notify(All);
}

// --- getters ---

bool ApiProvider::isAuthenticated() const { return m_service.user().has_value() && m_service.token().has_value(); }

AccountScope ApiProvider::accountScope() const { return m_service.scope(); }

std::optional<QString> ApiProvider::authToken() const { return m_service.token(); }

bool ApiProvider::isAdmin() const { return m_user && provider_support::textOf(*m_user, "role") == QLatin1String("admin"); }

std::optional<QString> ApiProvider::username() const
{
    return m_user ? provider_support::textOf(*m_user, "username") : std::nullopt;
}

bool ApiProvider::isUsernameAccount() const
{
    const auto name = username();
    return name && !name->isEmpty();
}

std::optional<QString> ApiProvider::email() const
{
    if (isUsernameAccount() || !m_user)
        return std::nullopt;
    return provider_support::textOf(*m_user, "email");
}

QString ApiProvider::userId() const { return m_user ? accountIdOf(*m_user) : QString(); }

std::optional<QString> ApiProvider::registrationDate() const
{
    if (!m_user)
        return std::nullopt;
    if (auto date = provider_support::textOf(*m_user, "registration_date"))
        return date;
    return provider_support::textOf(*m_user, "created_at");
}

QString ApiProvider::displayName() const
{
    if (m_user) {
        if (auto name = provider_support::textOf(*m_user, "name"); name && !name->isEmpty())
            return *name;
        if (auto name = provider_support::textOf(*m_user, "username"); name && !name->isEmpty())
            return *name;
        if (auto mail = provider_support::textOf(*m_user, "email"); mail && !mail->isEmpty())
            return mail->section(QLatin1Char('@'), 0, 0);
    }
    return QStringLiteral("User");
}

bool ApiProvider::isGuest() const { return m_service.isGuest(); }

bool ApiProvider::isSessionFromCache() const { return m_service.restoredFromCache() && isAuthenticated(); }

bool ApiProvider::isApiUnavailable() const
{
    const auto &network = m_service.client().networkManager();
    return network.isOffline() || !network.hasBaseUrl();
}

QString ApiProvider::referralCode() const
{
    if (!m_referralCode.isEmpty())
        return m_referralCode;
    if (m_user) {
        if (auto code = provider_support::textOf(*m_user, "referral_code"))
            return *code;
    }
    return m_isLoading ? QStringLiteral("...") : QString();
}

std::optional<std::int64_t> ApiProvider::firstCommissionPercent() const
{
    if (m_firstCommissionRates.empty())
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(m_firstCommissionRates.front() * 100.0));
}

Json ApiProvider::filteredOrders() const
{
    if (m_orderStatusFilter == QLatin1String("all"))
        return m_orders;
    Json out = Json::array();
    const std::string wanted = fromQString(m_orderStatusFilter);
    for (const auto &order : m_orders) {
        if (order.is_object()) {
            const auto it = order.find("status");
            if (it != order.end() && it->is_string() && it->get<std::string>() == wanted)
                out.push_back(order);
        }
    }
    return out;
}

void ApiProvider::setOrderStatusFilter(const QString &status)
{
    m_orderStatusFilter = status;
    notify(Orders);
}

std::map<int, int> ApiProvider::downlineCountsByLevel() const
{
    std::map<int, int> counts;
    const auto it = m_downline.find("downline");
    if (it == m_downline.end() || !it->is_array())
        return counts;
    for (std::size_t j = 0; j < it->size(); ++j) {
        const Json &level = (*it)[j];
        counts[static_cast<int>(j)] = level.is_array() ? static_cast<int>(level.size()) : 0;
    }
    return counts;
}

std::map<int, int> ApiProvider::downlineJoinedThisMonth() const
{
    std::map<int, int> counts;
    const auto it = m_downline.find("downline");
    if (it == m_downline.end() || !it->is_array())
        return counts;
    const Instant start = provider_support::startOfMonthUtc(Clock::instance().now());
    for (std::size_t j = 0; j < it->size(); ++j) {
        const Json &level = (*it)[j];
        int joined = 0;
        if (level.is_array()) {
            for (const auto &member : level) {
                if (!member.is_object())
                    continue;
                const auto created = member.find("created_at");
                if (created == member.end() || !created->is_string())
                    continue;
                const auto at = provider_support::parseServerTime(toQString(created->get<std::string>()));
                if (at && !(*at < start))
                    ++joined;
            }
        }
        counts[static_cast<int>(j)] = joined;
    }
    return counts;
}

// --- QML views ---

namespace {
QVariantList listVariant(const Json &list) { return list.is_array() ? toVariant(list).toList() : QVariantList(); }
QVariantList mapAsList(const std::map<int, int> &map)
{
    // Levels are 0..n-1 without gaps, so a list indexed by level is the natural QML form.
    QVariantList out;
    for (const auto &[level, count] : map) {
        Q_UNUSED(level);
        out.push_back(count);
    }
    return out;
}
} // namespace

QVariant ApiProvider::userVariant() const { return m_user ? toVariant(*m_user) : QVariant(); }
QVariant ApiProvider::membershipVariant() const { return m_membership ? toVariant(*m_membership) : QVariant(); }
QVariantList ApiProvider::productsVariant() const { return listVariant(m_products); }
QVariantList ApiProvider::bonusesVariant() const { return listVariant(m_bonuses); }
QVariantList ApiProvider::serversVariant() const { return listVariant(m_servers); }
QVariantList ApiProvider::referralRewardTiersVariant() const { return listVariant(m_referralRewardTiers); }
QVariant ApiProvider::payoutConfigVariant() const { return toVariant(m_payoutConfig); }
QVariant ApiProvider::firstCommissionPercentVariant() const
{
    const auto percent = firstCommissionPercent();
    return percent ? QVariant(qlonglong(*percent)) : QVariant();
}
QVariantList ApiProvider::devicesVariant() const { return listVariant(m_devices); }
QVariantList ApiProvider::ordersVariant() const { return listVariant(m_orders); }
QVariantList ApiProvider::filteredOrdersVariant() const { return listVariant(filteredOrders()); }
QVariantList ApiProvider::walletTransactionsVariant() const { return listVariant(m_walletTransactions); }
QVariantList ApiProvider::referralsVariant() const { return listVariant(m_referrals); }
QVariant ApiProvider::downlineVariant() const { return toVariant(m_downline); }
QVariantList ApiProvider::downlineCountsByLevelVariant() const { return mapAsList(downlineCountsByLevel()); }
QVariantList ApiProvider::downlineJoinedThisMonthVariant() const { return mapAsList(downlineJoinedThisMonth()); }
QVariant ApiProvider::commissionStatsVariant() const { return toVariant(m_commissionStats); }
QVariantList ApiProvider::commissionHistoryVariant() const { return listVariant(m_commissionHistory); }
QVariantList ApiProvider::noticesVariant() const { return listVariant(m_notices); }
QVariantList ApiProvider::legalDocumentsVariant() const { return listVariant(m_legalDocuments); }

} // namespace tv
