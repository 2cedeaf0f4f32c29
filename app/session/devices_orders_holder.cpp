// The account's devices and orders.
#include "session/devices_orders_holder.h"

#include "session/account_common.h"

#include "backend/api_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_provider_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"

namespace tv {

using namespace provider_support;

DevicesOrdersHolder::DevicesOrdersHolder(AccountCommon &owner) : m_owner(owner), m_service(owner.apiService())
{
    m_accountState = AccountState::Registration(accountPieces());
    connect(&m_service, &ApiService::deviceEvent, this, [this] { m_owner.notify(AccountCommon::Devices); });
    connect(&m_service, &ApiService::orderEvent, this, [this] { m_owner.notify(AccountCommon::Orders); });
}

void DevicesOrdersHolder::dispose() { disconnect(&m_service, nullptr, this, nullptr); }

std::vector<AccountState::Piece> DevicesOrdersHolder::accountPieces()
{
    using Piece = AccountState::Piece;
    // The lists are the service's and go with its pieces; these are what the screens show of them.
    return {
        Piece{QStringLiteral("devices"), [] {}, [this] { return m_service.devices().empty() && !m_service.deviceLimit(); },
              [this] { return devices().dump(); }},
        Piece{QStringLiteral("orders"), [this] { m_orderStatusFilter = QStringLiteral("all"); },
              [this] { return m_service.orders().empty() && m_orderStatusFilter == QLatin1String("all"); },
              [this] { return orders().dump(); }},
    };
}

Json DevicesOrdersHolder::devices() const { return devicesJson(m_service.devices()); }

int DevicesOrdersHolder::deviceLimit() const
{
    const auto &limit = m_service.deviceLimit();
    return limit ? static_cast<int>(*limit) : 10;
}

Json DevicesOrdersHolder::orders() const { return ordersJson(m_service.orders()); }

Json DevicesOrdersHolder::filteredOrders() const
{
    if (m_orderStatusFilter == QLatin1String("all"))
        return orders();
    Json out = Json::array();
    const std::string wanted = fromQString(m_orderStatusFilter);
    for (const Order &order : m_service.orders()) {
        const auto it = order.source.find("status");
        if (it != order.source.end() && it->is_string() && it->get<std::string>() == wanted)
            out.push_back(order.source);
    }
    return out;
}

void DevicesOrdersHolder::setOrderStatusFilter(const QString &status)
{
    m_orderStatusFilter = status;
    m_owner.notify(AccountCommon::Orders);
}

QVariantList DevicesOrdersHolder::devicesVariant() const { return listVariant(devices()); }
QVariantList DevicesOrdersHolder::ordersVariant() const { return listVariant(orders()); }
QVariantList DevicesOrdersHolder::filteredOrdersVariant() const { return listVariant(filteredOrders()); }

QCoro::Task<void> DevicesOrdersHolder::devicesCall(QPointer<DevicesOrdersHolder> self)
{
    if (!self)
        co_return;
    auto fetch = ApiServiceCalls::fetchDevices(self->m_service);
    const Json reply = co_await fetch;
    if (!self)
        co_return;
    endIfScopeEnded(reply);
    if (codeOf(reply) != 0)
        throw Exception(fromQString(messageOr(reply, QStringLiteral("Failed to load devices"))));
    ApiService *service = &self->m_service;
    auto current = runApiCall([service] { return ApiServiceCalls::getCurrentDevice(*service); }, nullptr, false);
    const auto result = co_await current;
    if (!self)
        co_return;
    if (!result.isSuccess() && !result.isDropped())
        devLog(lcSession(), QStringLiteral("Error loading current device: ") + result.errorMessage().value_or(QString()));
    else if (codeOf(*result.value()) == 0)
        self->m_owner.notify(AccountCommon::Devices);
}

QCoro::Task<void> DevicesOrdersHolder::loadDevices()
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCallWithLoading([self] { return devicesCall(self); }, nullptr, m_owner.loadingClearingError(), false);
    const auto result = co_await run;
    if (self)
        m_owner.endLoad(result, AccountCommon::Busy | AccountCommon::Devices);
}

QCoro::Task<bool> DevicesOrdersHolder::removeDeviceCall(QPointer<DevicesOrdersHolder> self, QString serial)
{
    if (!self)
        co_return false;
    auto remove = ApiServiceCalls::removeDevice(self->m_service, serial);
    const Json reply = co_await remove;
    endIfScopeEnded(reply);
    if (codeOf(reply) != 0)
        throw Exception(fromQString(messageOr(reply, QStringLiteral("Failed to remove device"))));
    if (!self)
        co_return true;
    auto reload = self->loadDevices();
    co_await reload;
    co_return true;
}

QCoro::Task<bool> DevicesOrdersHolder::removeDevice(QString serial)
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCall([self, serial] { return removeDeviceCall(self, serial); }, nullptr, false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        if (!result.isDropped())
            m_owner.setError(result.errorMessage(), AccountCommon::Devices);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> DevicesOrdersHolder::ordersCall(QPointer<DevicesOrdersHolder> self)
{
    if (!self)
        co_return;
    auto fetch = ApiServiceCalls::fetchOrders(self->m_service);
    const Json reply = co_await fetch;
    endIfScopeEnded(reply);
    if (codeOf(reply) != 0)
        throw Exception(fromQString(messageOr(reply, QStringLiteral("Failed to load orders"))));
}

QCoro::Task<void> DevicesOrdersHolder::loadOrders()
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCallWithLoading([self] { return ordersCall(self); }, nullptr, m_owner.loadingClearingError(), false);
    const auto result = co_await run;
    if (self)
        m_owner.endLoad(result, AccountCommon::Busy | AccountCommon::Orders);
}

QCoro::Task<bool> DevicesOrdersHolder::cancelOrderCall(QPointer<DevicesOrdersHolder> self, QString id)
{
    if (!self)
        co_return false;
    auto cancel = ApiServiceCalls::cancelOrder(self->m_service, id);
    const Json reply = co_await cancel;
    endIfScopeEnded(reply);
    if (codeOf(reply) != 0)
        throw Exception(fromQString(messageOr(reply, QStringLiteral("Failed to cancel order"))));
    if (!self)
        co_return true;
    auto reload = self->loadOrders();
    co_await reload;
    co_return true;
}

QCoro::Task<bool> DevicesOrdersHolder::cancelOrder(QString id)
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCall([self, id] { return cancelOrderCall(self, id); }, nullptr, false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        if (!result.isDropped())
            m_owner.setError(result.errorMessage(), AccountCommon::Orders);
        co_return false;
    }
    co_return true;
}

} // namespace tv
