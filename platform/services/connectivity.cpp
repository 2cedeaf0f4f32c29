#include "services/connectivity.h"
#include "services/default_routes.h"

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

namespace tv {
namespace {

class SystemConnectivity : public ConnectivityService {
public:
    QCoro::Task<std::vector<ConnectionKind>> activeConnections() override { co_return readActiveConnectionKinds(); }

    QCoro::Task<QStringList> lookupHost(QString host) override
    {
        struct State {
            std::optional<QHostInfo> info;
            std::coroutine_handle<> waiter;
        };
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->info.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            void await_resume() const noexcept {}
        };
        auto state = std::make_shared<State>();
        auto *context = new QObject();
        QHostInfo::lookupHost(host, context, [state, context](const QHostInfo &info) {
            state->info = info;
            context->deleteLater();
            if (auto waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        });
        co_await Awaiter{state};
        const QHostInfo &info = *state->info;
        if (info.error() != QHostInfo::NoError)
            throw std::runtime_error(info.errorString().toStdString());
        QStringList addresses;
        for (const QHostAddress &address : info.addresses())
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
    return QStringLiteral("other");
}

std::vector<ConnectionKind> readActiveConnectionKinds()
{
    std::vector<ConnectionKind> kinds;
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
