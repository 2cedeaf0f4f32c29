// The account holder's core: construction, the area holders, the store listener, notifications,
// the account reset, logout and the session getters.
#include "session/api_provider.h"

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "core/log.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/device_descriptor.h"
#include "session/local_store.h"
#include "session/tunnel_control.h"
#include "session/catalogue_holder.h"
#include "session/wallet_holder.h"
#include "session/notices_holder.h"
#include "session/membership_holder.h"
#include "session/devices_orders_holder.h"
#include "storage/preferences_store.h"

namespace tv {

// Keeps the interface's copy of the signed-in user beside the busy flag and error text, and builds
// the area holders around it. The service's userEvent refreshes the copy and announces it;
// accountChanged wipes first and then adopts the new user, and logout wipes through the same
// wipeAccount. Store changes are passed on to the membership and catalogue areas. Session and busy
// announcements pass through live(), which dispose ends. The object can go while logout is
// suspended, so that coroutine checks a QPointer after its await.
ApiProvider::ApiProvider(ApiService &service, QObject *parent) : QObject(parent), m_service(service)
{
    // The pieces' closures hold `this`. The registration is declared after the fields they touch,
    // so it is destroyed before them and drops out of the list in time.
    m_accountState = AccountState::Registration(accountPieces());
    m_membership = std::make_unique<MembershipHolder>(*this);
    m_catalogue = std::make_unique<CatalogueHolder>(*this);
    m_devicesOrders = std::make_unique<DevicesOrdersHolder>(*this);
    m_wallet = std::make_unique<WalletHolder>(*this);
    m_notices = std::make_unique<NoticesHolder>(*this);
    MembershipHolder *membership = m_membership.get();
    WalletHolder *wallet = m_wallet.get();
    // Bare pointers into holders this object owns. Members are destroyed in reverse order of
    // declaration, so the wallet goes before the catalogue, and the catalogue's destructor must
    // not call takeCommissionStats.
    m_catalogue->setSiblings(
        {.refreshMembership = [membership] { return membership->refreshMembership(); },
         .isCountryRestricted = [membership](const QString &zone) { return membership->isCountryRestricted(zone); },
         .takeCommissionStats = [wallet] { return wallet->takeCommissionStats(); }});
    connect(&m_service, &ApiService::userEvent, this, &ApiProvider::onUserEvent);
    // Direct: the slot runs inside the service's emit, so the previous account's data is gone
    // before the emitting code continues.
    connect(&m_service, &ApiService::accountChanged, this, &ApiProvider::onAccountChanged, Qt::DirectConnection);
    // A session the service already holds is taken over without a sessionChanged, unlike one that
    // arrives through onUserEvent.
    if (m_service.user() && m_service.token())
        adoptUser(*m_service.user());
}

// Defaulted here, where the holders' headers are included: the header only forward-declares them,
// and unique_ptr needs the complete type to delete.
ApiProvider::~ApiProvider() = default;

// Announces nothing itself; onUserEvent and onAccountChanged do so once the user and the wallet's
// balance agree.
void ApiProvider::adoptUser(const Json &user)
{
    m_user = user;
    m_wallet->takeUserBalance(user);
}

void ApiProvider::onUserEvent(const Json &user)
{
    // Null means no user any more. Only the user copy goes here; the rest of the account's data is
    // wipeAccount's to remove.
    if (user.is_null()) {
        m_user.reset();
    } else {
        // Announcements are queued: the service's map is newer than the copy in the event (it
        // may carry the membership entries written since).
        adoptUser(m_service.user() ? *m_service.user() : user);
    }
    announceSession();
}

void ApiProvider::announceSession()
{
    if (live())
        emit sessionChanged();
}

void ApiProvider::announceBusy()
{
    if (live())
        emit busyChanged();
}

void ApiProvider::followSession(QObject *receiver, std::function<void()> react)
{
    // The receiver is the connection's context, so Qt drops the connection when the receiver is
    // destroyed.
    connect(this, &ApiProvider::sessionChanged, receiver, std::move(react));
}

void ApiProvider::followBusy(QObject *receiver, std::function<void()> react)
{
    connect(this, &ApiProvider::busyChanged, receiver, std::move(react));
}

void ApiProvider::setLoadingClearingError(bool value)
{
    m_isLoading = value;
    // Only a start clears the error. The closing call with false leaves standing the text that the
    // finished call may have set.
    if (value)
        m_errorMessage.reset();
    announceBusy();
}

void ApiProvider::setLoadingOnly(bool value)
{
    m_isLoading = value;
    announceBusy();
}

void ApiProvider::setError(std::optional<QString> text)
{
    m_errorMessage = std::move(text);
    announceBusy();
}

// --- set-up ---

void ApiProvider::attachLocalStore(LocalStore *store)
{
    // Attaching a second store, or null to detach, first drops the old listener, so
    // onLocalStoreChanged never runs twice for one change.
    if (m_store)
        disconnect(m_storeConnection);
    m_store = store;
    if (!store)
        return;
    m_storeConnection = connect(store, &LocalStore::changed, this, &ApiProvider::onLocalStoreChanged);
    if (store->deviceDescriptor())
        m_service.setDeviceDescriptor(*store->deviceDescriptor());
    // What the store held before the connection raises no change signal here, so it is read once
    // by hand.
    m_membership->restoreCachedMembership();
    m_catalogue->zoneFromStore();
}

LocalStore *ApiProvider::localStore() const { return m_store.data(); }

void ApiProvider::setQevProvider(std::shared_ptr<TunnelControl> tunnel) { m_tunnel = std::move(tunnel); }

void ApiProvider::onLocalStoreChanged()
{
    if (!m_store)
        return;
    m_membership->onStoreChanged(m_wipingStore);
    m_catalogue->zoneFromStore();
}

void ApiProvider::dispose()
{
    if (m_store)
        disconnect(m_storeConnection);
    // Cuts both connections made in the constructor before the areas close, so no user event or
    // account change reaches a holder that is being taken down.
    disconnect(&m_service, nullptr, this, nullptr);
    m_devicesOrders->dispose();
    endLife();
    // The areas' announcements end with the holder's: a call still finishing tells no view.
    for (QObject *area : std::initializer_list<QObject *>{m_membership.get(), m_catalogue.get(), m_devicesOrders.get(),
                                                          m_wallet.get(), m_notices.get()})
        area->blockSignals(true);
}

apphost::TunnelStatus ApiProvider::tunnelStatus() const { return m_tunnel ? m_tunnel->status() : apphost::TunnelStatus::Stopped; }

bool ApiProvider::tunnelUp() const
{
    const apphost::TunnelStatus status = tunnelStatus();
    // Starting counts as up. Without a tunnel object tunnelStatus gives Stopped, so the answer is
    // false.
    return status == apphost::TunnelStatus::Starting || status == apphost::TunnelStatus::Started;
}

QCoro::Task<void> ApiProvider::stopTunnelForAuth()
{
    // Qualified, because inside the class the plain name finds this member, which takes no
    // argument, and not the free function.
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

// What of the holder itself belongs to the account; each area holder lists its own.
std::vector<AccountState::Piece> ApiProvider::accountPieces()
{
    using Piece = AccountState::Piece;
    // These wipes emit nothing; wipeAccount announces once after every holder's wipe.
    return {
        Piece{QStringLiteral("user"), [this] { m_user.reset(); }, [this] { return !m_user; },
              [this] { return m_user ? m_user->dump() : std::string("none"); }},
        Piece{QStringLiteral("busy flag and error"),
              [this] {
                  m_errorMessage.reset();
                  m_isLoading = false;
              },
              [this] { return !m_errorMessage && !m_isLoading; },
              {}},
    };
}

QCoro::Task<Json> ApiProvider::logout(bool localOnly)
{
    QPointer<ApiProvider> self(this);
    // A shared copy keeps the preferences store alive over the await, even if this holder is gone
    // by then.
    const std::shared_ptr<PreferencesStore> prefs = m_service.store();
    // Taken before the call, because the service wipes its own pieces inside logout. A count of 2
    // here and 3 after the wipe sets data_kept_on_device; an unchanged 2 does not.
    const std::uint64_t unkept = prefs ? prefs->unkeptWipes() : 0;
    auto call = m_service.logout(localOnly);
    Json reply = co_await call;
    if (!self)
        co_return reply;
    // A refused logout wipes nothing here, so the screens go on showing the account.
    if (provider_support::codeOf(reply) == 0) {
        wipeAccount(false, true);
        // The wipe could be kept in no form: the file still holds the account for the next start
        // (which, its token gone, shows none of it), and the user is told.
        if (prefs && prefs->unkeptWipes() != unkept)
            reply["data_kept_on_device"] = true;
    }
    co_return reply;
}

// Every holder's pieces of the account go, this holder's, the store's and the session's among
// them. The store's wipe notifies part-way; the cached membership it is about to drop must not
// come back meanwhile.
void ApiProvider::wipeAccount(bool signIn, bool serviceWiped)
{
    m_wipingStore = true;
    // After a logout the service's registration is passed as already wiped, so its pieces are
    // skipped instead of being written a second time.
    AccountState::wipeAll(signIn, serviceWiped ? &m_service.accountState() : nullptr);
    m_wipingStore = false;
    m_catalogue->zoneFromStore();
    // Every area follows the session's announcement.
    announceSession();
    announceBusy();
}

// A sign-in over another account: the same wipe as a logout, then the new user at once (its
// announcement follows); the sign-in still running keeps its busy flag.
void ApiProvider::onAccountChanged()
{
    // The wipe of the "busy flag and error" piece sets m_isLoading to false, so the value is saved
    // first and put back after.
    const bool busy = m_isLoading;
    wipeAccount(true);
    m_isLoading = busy;
    if (const auto &user = m_service.user())
        adoptUser(*user);
    // wipeAccount has already announced an empty, idle state; this second round shows the new user
    // and the restored flag.
    announceSession();
    announceBusy();
}

// --- getters ---

bool ApiProvider::isAuthenticated() const { return m_service.user().has_value() && m_service.token().has_value(); }

AccountScope ApiProvider::accountScope() const { return m_service.scope(); }

std::optional<QString> ApiProvider::authToken() const { return m_service.token(); }

// textOf gives an optional, and an empty one equals no string, so a user without a role is not an
// admin.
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
    // An account with a non-empty username reports no email, even when its map holds one.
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
    // The first non-empty of name, username and email wins; of the email only the part before the
    // @ is shown. "User" covers a signed-out state and a map with none of them.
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

// The cache mark alone is not enough: without both a user and a token there is no session to
// report.
bool ApiProvider::isSessionFromCache() const { return m_service.restoredFromCache() && isAuthenticated(); }

bool ApiProvider::isApiUnavailable() const
{
    const auto &network = m_service.client().networkManager();
    return network.isOffline() || !network.hasBaseUrl();
}

void ApiProvider::writeUserEntry(const char *key, Json value)
{
    // Both copies are written, the holder's first from a copy of the value, because the service
    // call moves it away. No change signal is emitted here.
    if (m_user)
        (*m_user)[key] = value;
    m_service.writeUserEntry(key, std::move(value));
}

// --- QML views ---

QVariant ApiProvider::userVariant() const { return m_user ? toVariant(*m_user) : QVariant(); }

} // namespace tv
