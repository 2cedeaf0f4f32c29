/*
 * Supplies the connect flow, the route change and the expiry disconnect with hooks onto the
 * account, the store and the network. The factories hold account and store as QPointers and test
 * them on each call, so hooks can outlive both objects. A lost object yields a plain answer, such
 * as expired, no configuration or a task with nothing to do, which lets callers wait on a result
 * without checking for null first.
 */
#include "connection/attempt/connection_wiring.h"

#include <algorithm>

#include <QPointer>

#include "connection/config/config_helper.h"
#include "services/connectivity.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "session/membership_expiry.h"
#include "session/membership_holder.h"

namespace tv {
namespace {

// These two give the lambdas below a task of the same type when the account is gone, so both
// branches of their conditionals match and the caller can still co_await.
QCoro::Task<std::optional<QString>> noConfig() { co_return std::nullopt; }
QCoro::Task<void> nothing() { co_return; }

// A holder that went has no scope left: its ticket is never current.
Epoch::Ticket scopeOf(const QPointer<ApiProvider> &account) { return account ? account->accountScope().ticket : Epoch::Ticket(); }

// Shared by the connect flow and the route change, so both start the tunnel with a configuration
// prepared in the same way.
QCoro::Task<QString> prepare(QString config, bool global, std::optional<QString> zone)
{
    auto run = ConfigHelper::instance().prepareConnectionConfig(std::move(config), global, std::move(zone));
    QString prepared = co_await run;
    co_return prepared;
}

} // namespace

// Leans towards online: with no service at all, or one that throws, the tap goes on and the start
// itself shows whether it works.
QCoro::Task<bool> hasNetwork(std::shared_ptr<ConnectivityService> connectivity)
{
    if (!connectivity)
        connectivity = ConnectivityService::system();
    if (!connectivity)
        co_return true;
    std::vector<ConnectionKind> kinds;
    try {
        auto ask = connectivity->activeConnections();
        kinds = co_await ask;
    } catch (...) {
        co_return true; // unknown is not offline
    }
    // An empty list, or one holding only none, means offline; a single other kind beside none is
    // enough for online.
    co_return std::any_of(kinds.begin(), kinds.end(), [](ConnectionKind k) { return k != ConnectionKind::none; });
}

// The account's holder is asked first and the store second. If the holder throws, its text stays
// empty and the stored one can still answer, so a null account or store is acceptable here.
std::optional<QString> membershipExpiryText(const ApiProvider *account, const LocalStore *store)
{
    std::optional<QString> held;
    std::optional<QString> kept;
    try {
        if (account)
            held = account->membershipHolder().membershipExpiresAt();
    } catch (...) {
    }
    if (store)
        kept = store->membershipExpiresAt();
    return firstNonEmpty(held, kept);
}

// Without an account object the result is empty, and ConnectFlow answers a tap with
// AccountUnavailable. An account that goes away later is caught inside each lambda instead.
std::optional<ConnectFlow::Account> connectFlowAccount(ApiProvider *accountObject, LocalStore *storeObject)
{
    if (!accountObject)
        return std::nullopt;
    const QPointer<ApiProvider> account(accountObject);
    const QPointer<LocalStore> store(storeObject);
    ConnectFlow::Account a;
    // A lost account counts as signed out, not a member and expired, so each of the flow's gates
    // refuses instead of connecting.
    a.isAuthenticated = [account] { return account && account->isAuthenticated(); };
    a.isMember = [account] { return account && account->membershipHolder().isMember(); };
    a.isMembershipExpired = [account] { return !account || account->membershipHolder().isMembershipExpired(); };
    a.isCachedMembershipExpired = [account] { return !account || account->membershipHolder().isCachedMembershipExpired(); };
    a.expiryText = [account, store] { return membershipExpiryText(account, store); };
    a.refreshMembership = [account] { return account ? account->membershipHolder().refreshMembership() : nothing(); };
    a.getConnectionConfig = [account] { return account ? account->membershipHolder().getConnectionConfig() : noConfig(); };
    // Serves the watchdog's retry. Saving is a separate step that ConnectFlow takes through
    // saveConnectionConfig once the tunnel has come up.
    a.fetchUnstoredConfig = [account] {
        return account ? account->membershipHolder().fetchConnectionConfig(false, false) : noConfig();
    };
    a.saveConnectionConfig = [account](QString config) {
        return account ? account->membershipHolder().saveConnectionConfig(std::move(config)) : nothing();
    };
    a.scope = [account] { return scopeOf(account); };
    return a;
}

// startFailureGivesWay and restartForZone are not set here. ConnectFlow tests both before calling
// them, so a caller may add them or leave them empty.
ConnectFlow::Hooks connectFlowHooks(LocalStore *storeObject, std::function<QObject *()> view,
                                    std::function<void(ConnectFlow::Notice, std::optional<QString>)> notify,
                                    std::shared_ptr<ConnectivityService> connectivity)
{
    const QPointer<LocalStore> store(storeObject);
    ConnectFlow::Hooks h;
    // A null service is accepted: hasNetwork then looks up the system one on each call.
    h.hasNetwork = [connectivity] { return hasNetwork(connectivity); };
    // A lost store reads as no global route and no zone, the same defaults ConnectFlow uses for
    // hooks that are not set.
    h.globalRoute = [store] { return store && store->isGlobalRouteMode(); };
    h.zone = [store]() -> std::optional<QString> { return store ? store->selectedZone() : std::nullopt; };
    h.prepare = &prepare;
    h.notify = std::move(notify);
    h.view = std::move(view);
    return h;
}

// Unlike the connect flow's account, these hooks are built even for a null account or store; the
// optional results then tell the caller that nothing could be read.
RouteChange::Hooks routeChangeHooks(ApiProvider *accountObject, LocalStore *storeObject, std::function<QObject *()> view,
                                    std::function<void(RouteChange::Notice)> notify)
{
    const QPointer<ApiProvider> account(accountObject);
    const QPointer<LocalStore> store(storeObject);
    RouteChange::Hooks h;
    // Three answers: true, false for signed out, and none when the account object is gone.
    h.isAuthenticated = [account]() -> std::optional<bool> {
        return account ? std::optional<bool>(account->isAuthenticated()) : std::nullopt;
    };
    h.getConnectionConfig = [account] { return account ? account->membershipHolder().getConnectionConfig() : noConfig(); };
    h.refreshConnectionConfig = [account] {
        return account ? account->membershipHolder().refreshConnectionConfig() : noConfig();
    };
    h.storedGlobalRoute = [store]() -> std::optional<bool> {
        return store ? std::optional<bool>(store->isGlobalRouteMode()) : std::nullopt;
    };
    // The mode is written during the call itself; the returned task has nothing left to do and
    // only satisfies the hook's type.
    h.setGlobalRouteMode = [store](bool global) {
        if (store)
            store->setGlobalRouteMode(global);
        return nothing();
    };
    h.storedZone = [store]() -> std::optional<QString> { return store ? store->selectedZone() : std::nullopt; };
    // Having no zone is stored as an empty string, since the store's setter is given a plain
    // string.
    h.setZone = [store](std::optional<QString> zone) {
        if (store)
            store->setSelectedZone(zone.value_or(QString()));
    };
    h.prepare = &prepare;
    h.notify = std::move(notify);
    h.view = std::move(view);
    // Uses the same scope as the connect flow, so work begun under one account can be told from
    // work under the next.
    h.scope = [account] { return scopeOf(account); };
    return h;
}

ExpiryDisconnect::Hooks expiryDisconnectHooks(ApiProvider *accountObject, LocalStore *storeObject,
                                              std::function<std::optional<QString>()> warningText)
{
    const QPointer<ApiProvider> account(accountObject);
    const QPointer<LocalStore> store(storeObject);
    ExpiryDisconnect::Hooks h;
    // Reads the expiry through the same function as the connect flow, so both judge by the same
    // text.
    h.expiryText = [account, store] { return membershipExpiryText(account, store); };
    h.warningText = std::move(warningText);
    // None means there is no refresh to wait for, because the account is gone or signed out;
    // otherwise the caller receives the running task.
    h.refreshMembership = [account]() -> std::optional<QCoro::Task<void>> {
        if (!account || !account->isAuthenticated())
            return std::nullopt;
        return account->membershipHolder().refreshMembership();
    };
    return h;
}

} // namespace tv
