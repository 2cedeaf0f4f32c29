// The account's devices and orders.
#include "session/devices_orders_holder.h"

#include "session/api_provider.h"

#include "backend/api_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_provider_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"

namespace tv {

using namespace provider_support;

DevicesOrdersHolder::DevicesOrdersHolder(ApiProvider &owner) : m_owner(owner), m_service(owner.apiService())
{
    m_accountState = AccountState::Registration(accountPieces());
    connect(&m_service, &ApiService::deviceEvent, this, [this](const Json &devices) {
        m_devices = devices.is_array() ? devices : Json::array();
        m_owner.notify(ApiProvider::Devices);
    });
    connect(&m_service, &ApiService::orderEvent, this, [this](const Json &orders) {
        m_orders = orders.is_array() ? orders : Json::array();
        m_owner.notify(ApiProvider::Orders);
    });
}

void DevicesOrdersHolder::dispose() { disconnect(&m_service, nullptr, this, nullptr); }

std::vector<AccountState::Piece> DevicesOrdersHolder::accountPieces()
{
    using Piece = AccountState::Piece;
    const auto dump = [](const Json &json) { return json.dump(); };
    return {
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
    };
}

Json DevicesOrdersHolder::filteredOrders() const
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

void DevicesOrdersHolder::setOrderStatusFilter(const QString &status)
{
    m_orderStatusFilter = status;
    m_owner.notify(ApiProvider::Orders);
}

QVariantList DevicesOrdersHolder::devicesVariant() const { return listVariant(m_devices); }
QVariantList DevicesOrdersHolder::ordersVariant() const { return listVariant(m_orders); }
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
    const Json *data = dataOf(reply);
    Json list = data && data->is_object() && data->contains("devices") ? mapsOf((*data)["devices"]) : Json::array();
    if (data && data->is_object() && data->contains("device_limit")) {
        const std::int64_t limit = intOr(*data, "device_limit", 0);
        if (limit > 0)
            self->m_deviceLimit = limit;
    }
    self->m_devices = std::move(list);
    ApiService *service = &self->m_service;
    auto current = runApiCall([service] { return ApiServiceCalls::getCurrentDevice(*service); }, nullptr, false);
    const auto result = co_await current;
    if (!self)
        co_return;
    if (!result.isSuccess() && !result.isDropped())
        devLog(lcSession(), QStringLiteral("Error loading current device: ") + result.errorMessage().value_or(QString()));
    else if (codeOf(*result.value()) == 0)
        self->m_owner.notify(ApiProvider::Devices);
}

QCoro::Task<void> DevicesOrdersHolder::loadDevices()
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCallWithLoading([self] { return devicesCall(self); }, nullptr, m_owner.loadingClearingError(), false);
    const auto result = co_await run;
    if (self)
        m_owner.endLoad(result, ApiProvider::Busy | ApiProvider::Devices);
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
            m_owner.setError(result.errorMessage(), ApiProvider::Devices);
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
    if (!self)
        co_return;
    const Json *data = dataOf(reply);
    Json list = Json::array();
    if (data && data->is_object() && data->contains("orders"))
        list = mapsOf((*data)["orders"]);
    else if (data && data->is_array())
        list = mapsOf(*data);
    self->m_orders = std::move(list);
}

QCoro::Task<void> DevicesOrdersHolder::loadOrders()
{
    QPointer<DevicesOrdersHolder> self(this);
    auto run = runApiCallWithLoading([self] { return ordersCall(self); }, nullptr, m_owner.loadingClearingError(), false);
    const auto result = co_await run;
    if (self)
        m_owner.endLoad(result, ApiProvider::Busy | ApiProvider::Orders);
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
            m_owner.setError(result.errorMessage(), ApiProvider::Orders);
        co_return false;
    }
    co_return true;
}

} // namespace tv
