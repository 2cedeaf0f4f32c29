#pragma once
// The connect flow's, route change's and expiry disconnect's hooks over the real holders: the
// account holder, the settings store, preparation through ConfigHelper and the platform's
// connectivity. Each hook holds its holder weakly and answers "nothing there" once it is gone.
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "connection/attempt/connect_flow.h"
#include "connection/attempt/expiry_disconnect.h"
#include "connection/attempt/route_change.h"

namespace tv {

class ApiProvider;
class ConnectivityService;
class LocalStore;

// False when the platform reports no connection (nothing, or only "none"); true when it cannot
// be asked.
QCoro::Task<bool> hasNetwork(std::shared_ptr<ConnectivityService> connectivity);

// The account holder's expiry, else the one the store keeps.
std::optional<QString> membershipExpiryText(const ApiProvider *account, const LocalStore *store);

// None without an account holder (the flow then says the account is unavailable).
std::optional<ConnectFlow::Account> connectFlowAccount(ApiProvider *account, LocalStore *store);
// `connectivity` none: the system's.
ConnectFlow::Hooks connectFlowHooks(LocalStore *store, std::function<QObject *()> view,
                                    std::function<void(ConnectFlow::Notice, std::optional<QString>)> notify,
                                    std::shared_ptr<ConnectivityService> connectivity = {});
RouteChange::Hooks routeChangeHooks(ApiProvider *account, LocalStore *store, std::function<QObject *()> view,
                                    std::function<void(RouteChange::Notice)> notify);
// `warningText` gives the localized warning while the view is shown, else none.
ExpiryDisconnect::Hooks expiryDisconnectHooks(ApiProvider *account, LocalStore *store,
                                              std::function<std::optional<QString>()> warningText);

} // namespace tv
