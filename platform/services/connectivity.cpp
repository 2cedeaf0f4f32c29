/*
 * Answers two questions: which connection kinds the default routes use, and which addresses the
 * system resolver gives for a host name. The kinds come from a synchronous netlink read, mapped
 * link by link, so they keep the order of the routes. A host look-up runs on a thread of its own;
 * its answer comes back through the main event loop, where it wakes the suspended coroutine.
 */
#include "services/connectivity.h"
#include "services/default_routes.h"

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QHostAddress>
#include <QObject>

#include "services/host_lookup.h"

namespace tv {
namespace {

class SystemConnectivity : public ConnectivityService {
public:
    QCoro::Task<std::vector<ConnectionKind>> activeConnections() override { co_return readActiveConnectionKinds(); }

    QCoro::Task<QStringList> lookupHost(QString host) override
    {
        // Through our own look-up threads, not Qt's pool: the application object would wait for
        // that pool as it goes, and a look-up of ours never outlives the host unnoticed.
        struct State {
            std::optional<std::vector<QHostAddress>> addresses;
            std::coroutine_handle<> waiter;
        };
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->addresses.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            void await_resume() const noexcept {}
        };
        auto state = std::make_shared<State>();
        // The callback and the coroutine share the state, so it lives until both let go. Taking
        // the waiter out before resuming leaves nothing to resume twice; with no waiter yet, the
        // stored answer makes await_ready true and the coroutine does not suspend.
        const bool started = startHostLookup(host, &resolveWithSystem, [state](std::vector<QHostAddress> addresses) {
            state->addresses = std::move(addresses);
            if (auto waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        });
        if (!started)
            throw std::runtime_error("Host look-up not started: " + host.toStdString());
        co_await Awaiter{state};
        // A resolver that failed or threw also arrives here as an empty list.
        if (state->addresses->empty())
            throw std::runtime_error("Host not found: " + host.toStdString());
        QStringList addresses;
        for (const QHostAddress &address : *state->addresses)
            addresses << address.toString();
        co_return addresses;
    }
};

} // namespace

QString connectionKindName(ConnectionKind kind)
{
    switch (kind) {
    case ConnectionKind::none:
        return QStringLiteral("none");
    case ConnectionKind::bluetooth:
        return QStringLiteral("bluetooth");
    case ConnectionKind::wifi:
        return QStringLiteral("wifi");
    case ConnectionKind::ethernet:
        return QStringLiteral("ethernet");
    case ConnectionKind::mobile:
        return QStringLiteral("mobile");
    case ConnectionKind::vpn:
        return QStringLiteral("vpn");
    case ConnectionKind::satellite:
        return QStringLiteral("satellite");
    case ConnectionKind::other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators; with no default label the compiler can warn
    // when a new kind is left out.
    return QStringLiteral("other");
}

std::vector<ConnectionKind> readActiveConnectionKinds()
{
    std::vector<ConnectionKind> kinds;
    // Two links of one kind give that kind twice: two wired default routes yield {ethernet,
    // ethernet}.
    for (const auto &link : readDefaultRouteLinks(false))
        kinds.push_back(link.kind);
    if (kinds.empty())
        kinds.push_back(ConnectionKind::none);
    return kinds;
}

std::shared_ptr<ConnectivityService> ConnectivityService::system()
{
    static const auto service = std::make_shared<SystemConnectivity>();
    return service;
}

} // namespace tv
