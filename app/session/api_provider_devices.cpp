// The account holder's devices and orders.
#include "session/api_provider.h"

#include "backend/api_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_provider_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"

namespace tv {

using namespace provider_support;

// Loads the account's devices and orders into the provider, and removes a device or cancels an
// order on request. The public methods wrap a matching coroutine in runApiCall or
// runApiCallWithLoading; that inner coroutine sends the request, throws on a reply code other than
// 0 and stores what came back. After a successful removal or cancellation the list is loaded
// again, so it comes from the server and is not edited locally. The provider can be destroyed
// while a call is suspended, so a QPointer travels with the work and is tested before members are
// used again.
std::function<void(bool)> ApiProvider::loadingOnly()
{
    QPointer<ApiProvider> self(this);
    return [self](bool value) {
        if (self)
            self->setLoadingOnly(value);
    };
}

QCoro::Task<void> ApiProvider::devicesCall(QPointer<ApiProvider> self)
{
    if (!self)
        co_return;
    auto fetch = ApiServiceCalls::fetchDevices(self->m_service);
    const Json reply = co_await fetch;
    if (!self)
        co_return;
    endIfScopeEnded(reply);
    // Throwing here leaves the earlier m_devices in place, because the new list is assigned only
    // further down.
    if (codeOf(reply) != 0)
        throw Exception(fromQString(messageOr(reply, QStringLiteral("Failed to load devices"))));
    const Json *data = dataOf(reply);
    // Data without a "devices" entry gives an empty array, which then replaces the old list.
    Json list = data && data->is_object() && data->contains("devices") ? mapsOf((*data)["devices"]) : Json::array();
    if (data && data->is_object() && data->contains("device_limit")) {
        // A missing limit reads as 0, and 0 or less keeps the limit already held.
        const std::int64_t limit = intOr(*data, "device_limit", 0);
        if (limit > 0)
            self->m_deviceLimit = limit;
    }
    // Stored before the second request, so a failure to get the current device does not cost the
    // list.
    self->m_devices = std::move(list);
    ApiService *service = &self->m_service;
    auto current = runApiCall([service] { return ApiServiceCalls::getCurrentDevice(*service); }, nullptr, false);
    const auto result = co_await current;
    if (!self)
        co_return;
    if (!result.isSuccess() && !result.isDropped())
        devLog(lcSession(), QStringLiteral("Error loading current device: ") + result.errorMessage().value_or(QString()));
    else if (codeOf(*result.value()) == 0)
        self->notify(Devices);
}

QCoro::Task<void> ApiProvider::loadDevices()
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCallWithLoading([self] { return devicesCall(self); }, nullptr, loadingClearingError(), false);
    const auto result = co_await run;
    if (self)
        endLoad(result, Busy | Devices);
}

QCoro::Task<bool> ApiProvider::removeDeviceCall(QPointer<ApiProvider> self, QString serial)
{
    if (!self)
        co_return false;
    auto remove = ApiServiceCalls::removeDevice(self->m_service, serial);
    const Json reply = co_await remove;
    endIfScopeEnded(reply);
    if (codeOf(reply) != 0)
        throw Exception(fromQString(messageOr(reply, QStringLiteral("Failed to remove device"))));
    // The server has already removed the device, so this still counts as success; only the reload
    // is skipped.
    if (!self)
        co_return true;
    // The reload returns no result, so a failed reload does not turn the removal into a failure.
    auto reload = self->loadDevices();
    co_await reload;
    co_return true;
}

QCoro::Task<bool> ApiProvider::removeDevice(QString serial)
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCall([self, serial] { return removeDeviceCall(self, serial); }, nullptr, false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        // A dropped call returns false but sets no error, unlike a failed one.
        if (!result.isDropped())
            setError(result.errorMessage(), Devices);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ApiProvider::ordersCall(QPointer<ApiProvider> self)
{
    if (!self)
        co_return;
    auto fetch = ApiServiceCalls::fetchOrders(self->m_service);
    const Json reply = co_await fetch;
    endIfScopeEnded(reply);
    if (codeOf(reply) != 0)
        throw Exception(fromQString(messageOr(reply, QStringLiteral("Failed to load orders"))));
    // Up to here only the local reply was used; the members below need a living provider.
    if (!self)
        co_return;
    const Json *data = dataOf(reply);
    Json list = Json::array();
    // Two shapes are accepted: an object holding "orders", or the bare array itself. Other data
    // leaves the list empty.
    if (data && data->is_object() && data->contains("orders"))
        list = mapsOf((*data)["orders"]);
    else if (data && data->is_array())
        list = mapsOf(*data);
    self->m_orders = std::move(list);
}

QCoro::Task<void> ApiProvider::loadOrders()
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCallWithLoading([self] { return ordersCall(self); }, nullptr, loadingClearingError(), false);
    const auto result = co_await run;
    if (self)
        endLoad(result, Busy | Orders);
}

QCoro::Task<bool> ApiProvider::cancelOrderCall(QPointer<ApiProvider> self, QString id)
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
    // Reached only after a reply code of 0, so a refused cancellation leaves m_orders untouched.
    auto reload = self->loadOrders();
    co_await reload;
    co_return true;
}

QCoro::Task<bool> ApiProvider::cancelOrder(QString id)
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCall([self, id] { return cancelOrderCall(self, id); }, nullptr, false);
    const auto result = co_await run;
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        // As in removeDevice, a dropped call ends without an error for the Orders group.
        if (!result.isDropped())
            setError(result.errorMessage(), Orders);
        co_return false;
    }
    co_return true;
}

} // namespace tv
