// The devices and orders calls: each sends one endpoint routine through the session's envelope
// and keeps what it answers in the holder's lists.
#include "session/devices_orders_holder.h"

#include "backend/endpoints/endpoints.h"
#include "core/clock.h"
#include "core/log.h"
#include "session/account_common.h"
#include "session/api_service.h"
#include "session/authorised_call.h"

namespace tv {

namespace {

// The code and fromCache are independent: a rate-limited read answers 429 with fromCache true,
// while an offline one can answer 0 with fromCache true. Callers take the rows themselves from the
// holder.
ApiResponse<ListRead> listAnswer(std::int64_t code, const QString &message, bool fromCache = false)
{
    return callAnswer<ListRead>(code, message, ListRead{fromCache});
}

} // namespace

// Tries the cheapest source first: answerFirst may answer without a request, the reply handler
// replaces the kept list on success, and onThrow falls back on older copies. Every path leaves the
// rows in m_devices, so the answer only tells how they got there.
QCoro::Task<ApiResponse<ListRead>> DevicesOrdersHolder::fetchDevices()
{
    // The call can outlast the holder, so the lambdas capture this guarded pointer instead of the
    // raw one. It turns null when the holder is destroyed, and each lambda tests it before
    // touching a member.
    QPointer<DevicesOrdersHolder> self(this);
    const QString failed = QStringLiteral("Failed to get devices: ");
    // Without a token, or refused with nothing kept: the kept list, else none.
    const auto heldOrNone = [](DevicesOrdersHolder &h) {
        if (!h.m_devices.empty())
            return listAnswer(0, QStringLiteral("Using cached devices"), true);
        return listAnswer(0, QStringLiteral("No devices found"));
    };
    CallRules<ListRead> rules{
        .answerFirst = [self, heldOrNone](ApiService &s) -> std::optional<ApiResponse<ListRead>> {
            if (!self)
                return goneAnswer<ListRead>(QStringLiteral("Failed to get devices: "));
            // Done before the token check, so that a list answered without a request also carries
            // marks for the session's present device id.
            self->markCurrentDevice();
            // Both answers of heldOrNone have code 0, so devicesCall does not treat a missing
            // token as a failed load.
            if (!s.token())
                return heldOrNone(*self);
            return std::nullopt;
        },
        // A thrown request falls back on the kept list, then on the stored one.
        .onThrow =
            [self, heldOrNone, failed](ApiService *alive, const std::exception &) {
                if (!alive || !self)
                    return goneAnswer<ListRead>(failed);
                DevicesOrdersHolder &h = *self;
                // The list in memory wins over the stored one; storage is read only when memory
                // holds nothing.
                if (!h.m_devices.empty())
                    return listAnswer(0, QStringLiteral("Devices retrieved from cache"), true);
                if (auto stored = h.storedDevices()) {
                    h.m_devices = std::move(*stored);
                    // The marks must follow the session's device id of now, whatever the stored
                    // rows say, and must be set before the listeners read the list.
                    h.markCurrentDevice();
                    h.announceLater(&DevicesOrdersHolder::devicesChanged);
                    return listAnswer(0, QStringLiteral("Devices retrieved from cache"), true);
                }
                // m_devices is empty at this point, so this answers code 0 with "No devices
                // found".
                return heldOrNone(h);
            },
    };
    auto call = authorisedCall<ListRead>(
        m_service, failed, std::move(rules), [](ApiService &s) { return DeviceApi(s.client()).listDevices(); },
        [self, heldOrNone, failed](ApiService &, const auto &reply) {
            if (!self)
                return goneAnswer<ListRead>(failed);
            DevicesOrdersHolder &h = *self;
            // Only with kept rows does the caller see 429. With none, a refused reply runs on to
            // the end of this handler and becomes "No devices found" with code 0.
            if (reply.isRateLimited() && !h.m_devices.empty())
                return listAnswer(429, QStringLiteral("Rate limit exceeded. Using cached data."), true);
            if (reply.code == 0 && reply.data) {
                h.m_devices = reply.data->devices;
                // A reply without a limit keeps the one told earlier instead of dropping back to
                // the default of 10.
                if (reply.data->deviceLimit)
                    h.m_deviceLimit = reply.data->deviceLimit;
                // The rows just came from the server, so they are marked again before they are
                // stored and announced.
                h.markCurrentDevice();
                h.storeDevices();
                h.announceLater(&DevicesOrdersHolder::devicesChanged);
                return listAnswer(0, QStringLiteral("Devices retrieved successfully"));
            }
            // The server's code is passed on though rows exist. With two kept devices, a 500
            // answers 500 and fromCache true: endUnlessSuccess then raises the error text while
            // the list stays on show.
            if (!h.m_devices.empty())
                return listAnswer(reply.code, reply.message, true);
            return heldOrNone(h);
        });
    co_return co_await call;
}

// Refuses this machine from the kept list before sending, and changes that list only after the
// server has agreed.
QCoro::Task<ApiResponse<NoData>> DevicesOrdersHolder::deleteDevice(QString serial)
{
    QPointer<DevicesOrdersHolder> self(this);
    const QString failed = QStringLiteral("Failed to remove device: ");
    CallRules<NoData> rules{
        .after = CallSteps::After::serviceGone,
        .withoutToken = authenticationRequired<NoData>,
        .answerFirst = [self, serial, failed](ApiService &) -> std::optional<ApiResponse<NoData>> {
            if (!self)
                return goneAnswer<NoData>(failed);
            // The test below relies on isCurrent, so the marks are brought up to date with the
            // session's device id first.
            self->markCurrentDevice();
            for (const Device &device : self->m_devices) {
                // The argument is compared with both the id and the serial, so this machine is
                // refused under either name.
                if ((device.id == serial || device.serial == serial) && device.isCurrent.value_or(false))
                    return callAnswer(400, QStringLiteral("The current device cannot be removed"));
            }
            return std::nullopt;
        },
    };
    auto call = authorisedCall<NoData>(
        m_service, failed, std::move(rules), [serial](ApiService &s) { return DeviceApi(s.client()).removeDevice(serial); },
        [self, serial, failed](ApiService &, const auto &reply) {
            // A refusal needs nothing but the reply, so it is answered before the holder is
            // tested; only the success path touches the list.
            if (reply.code != 0)
                return callAnswer(reply.code, withDefault(reply.message, "Failed to remove device"));
            if (!self)
                return goneAnswer<NoData>(failed);
            std::erase_if(self->m_devices, [&serial](const Device &device) { return device.serial == serial; });
            self->announceLater(&DevicesOrdersHolder::devicesChanged);
            return callAnswer(0, QStringLiteral("Device removed successfully"));
        });
    co_return co_await call;
}

// Makes no request: it marks the kept list again and looks for a marked row. It is useful only
// after fetchDevices has filled the list, the order devicesCall follows.
QCoro::Task<ApiResponse<NoData>> DevicesOrdersHolder::currentDevice()
{
    QPointer<DevicesOrdersHolder> self(this);
    auto pause = Clock::instance().sleepFor(Millis(200));
    co_await pause;
    // The holder may have been destroyed during the pause; from here on its members are read
    // directly, so this test must come first.
    if (!self)
        co_return goneAnswer<NoData>(QStringLiteral("Failed to get current device: "));
    markCurrentDevice();
    for (const Device &device : m_devices) {
        if (device.isCurrent.value_or(false))
            co_return callAnswer(0, QStringLiteral("Current device retrieved"));
    }
    // Also the answer when the list is empty, or when the session has no device id, since then no
    // row is marked.
    co_return callAnswer(404, QStringLiteral("No current device"));
}

// Orders have no stored copy, so the only fallback is the list in memory. Unlike devices, a
// missing token is answered by the withoutToken rule and not with kept rows.
QCoro::Task<ApiResponse<ListRead>> DevicesOrdersHolder::fetchOrders()
{
    QPointer<DevicesOrdersHolder> self(this);
    const QString failed = QStringLiteral("Failed to fetch orders: ");
    CallRules<ListRead> rules{
        .withoutToken = authenticationRequired<ListRead>,
        .onThrow =
            [self, failed](ApiService *alive, const std::exception &e) {
                if (!alive || !self)
                    return goneAnswer<ListRead>(failed);
                if (!self->m_orders.empty())
                    return listAnswer(0, QStringLiteral("Orders retrieved from cache"), true);
                // With nothing kept, the exception's own text reaches the caller: a "timeout"
                // reads "Failed to fetch orders: timeout".
                return listAnswer(500, failed + QString::fromUtf8(e.what()));
            },
    };
    auto call = authorisedCall<ListRead>(
        m_service, failed, std::move(rules), [](ApiService &s) { return OrderApi(s.client()).listOrders(); },
        [self, failed](ApiService &, const auto &reply) {
            if (!self)
                return goneAnswer<ListRead>(failed);
            DevicesOrdersHolder &h = *self;
            if (reply.isRateLimited() && !h.m_orders.empty())
                return listAnswer(429, QStringLiteral("Rate limit exceeded. Using cached data."), true);
            // Only a success that carries data replaces the list; any other reply leaves the kept
            // orders as they were.
            if (reply.code == 0 && reply.data) {
                h.m_orders = *reply.data;
                h.announceLater(&DevicesOrdersHolder::ordersChanged);
                return listAnswer(0, QStringLiteral("Orders retrieved successfully"));
            }
            const QString message = withDefault(reply.message, "Failed to fetch orders");
            // The server's code stands, and fromCache tells whether older orders are still there
            // to show.
            return listAnswer(reply.code, message, !h.m_orders.empty());
        });
    co_return co_await call;
}

// A cancelled order is not removed: its kept entry changes status and stays in the list, so the
// status filter can still find it.
QCoro::Task<ApiResponse<NoData>> DevicesOrdersHolder::deleteOrder(QString id)
{
    QPointer<DevicesOrdersHolder> self(this);
    const QString failed = QStringLiteral("Failed to cancel order: ");
    CallRules<NoData> rules{
        .after = CallSteps::After::serviceGone,
        .withoutToken = authenticationRequired<NoData>,
        // A thrown request is logged, and answered without its text.
        .onThrow =
            [](ApiService *, const std::exception &) {
                devLog(lcSession(), QStringLiteral("[ApiService] Cancel order request failed"));
                return callAnswer(500, QStringLiteral("Failed to cancel order"));
            },
    };
    auto call = authorisedCall<NoData>(
        m_service, failed, std::move(rules), [id](ApiService &s) { return OrderApi(s.client()).cancelOrder(id); },
        [self, id, failed](ApiService &, const auto &reply) {
            if (reply.code != 0)
                return callAnswer(reply.code, withDefault(reply.message, "Failed to cancel order"));
            if (!self)
                return goneAnswer<NoData>(failed);
            for (Order &order : self->m_orders) {
                // An order whose source has no "id" is never matched, whatever its id field holds.
                if (order.source.contains("id") && order.id == id) {
                    order.status = QStringLiteral("cancelled");
                    // Both copies must change together: filteredOrders compares the status in
                    // source, not the field, so updating the field alone would leave the order
                    // under its old filter.
                    order.source["status"] = "cancelled";
                    self->announceLater(&DevicesOrdersHolder::ordersChanged);
                    break;
                }
            }
            // Reached even when no kept order matched, because the server has already cancelled
            // it. cancelOrderCall then reloads the list.
            return callAnswer(0, QStringLiteral("Order cancelled successfully"));
        });
    co_return co_await call;
}

} // namespace tv
