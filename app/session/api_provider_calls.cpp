// The session service's account calls behind the account holder.
#include "session/api_provider_calls.h"

#include <QPointer>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "backend/models/models.h"
#include "core/async.h"
#include "core/log.h"
#include "session/api_service.h"
#include "session/authorised_call.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"

namespace tv {

namespace {

QString withDefault(const QString &message, const char *fallback)
{
    return message.isEmpty() ? QString::fromUtf8(fallback) : message;
}

template <typename T, typename F>
Json listJson(const std::vector<T> &items, F toMap)
{
    Json out = Json::array();
    for (const auto &item : items)
        out.push_back(toMap(item));
    return out;
}

} // namespace

bool ApiServiceCalls::sessionChanged(const Json &reply) { return reply.is_object() && reply.value("session_changed", false); }

void ApiServiceCalls::writeUserEntry(ApiService &s, const char *key, Json value)
{
    if (s.m_user && s.m_user->is_object())
        (*s.m_user)[key] = std::move(value);
}

// --- the answers the calls share ---

namespace {

// The usual answers without a token.
Json authenticationRequired(ApiService &) { return replyMap(401, QStringLiteral("Authentication required")); }

// The answers of the bonus and rating calls: {"code", "status", "message", "data"}.
Json statusAnswer(std::int64_t code, const QString &message, Json data)
{
    return Json{{"code", code},
                {"status", code == 0 ? "success" : "error"},
                {"message", fromQString(message)},
                {"data", std::move(data)}};
}

// Success with the reply's model as data, else the refusal with its text.
template <typename Reply>
Json modelOr(const Reply &reply, Json (*answer)(std::int64_t, const QString &, Json), const char *successText,
             const char *failureText)
{
    if (reply.code != 0)
        return answer(reply.code, withDefault(reply.message, failureText), nullptr);
    return answer(0, QString::fromUtf8(successText), reply.data ? reply.data->toJson() : Json(nullptr));
}

} // namespace

// --- devices and orders ---

Json ApiServiceCalls::deviceListData(ApiService &s, bool withLimit, bool fromCache)
{
    Json data{{"devices", devicesJson(s.m_devices)}, {"total", s.m_devices.size()}, {"offset", 0}, {"limit", s.m_devices.size()}};
    if (withLimit)
        data["device_limit"] = s.m_deviceLimit ? Json(*s.m_deviceLimit) : Json(nullptr);
    if (fromCache)
        data["fromCache"] = true;
    return data;
}

Json ApiServiceCalls::orderListData(ApiService &s, bool fromCache)
{
    Json data{{"orders", ordersJson(s.m_orders)}, {"total", s.m_orders.size()}, {"offset", 0}, {"limit", 50}};
    if (fromCache)
        data["fromCache"] = true;
    return data;
}

QCoro::Task<Json> ApiServiceCalls::fetchDevices(ApiService &s)
{
    // Without a token, or refused with nothing kept: the kept list, else none.
    const auto heldOrNone = [](ApiService &s) {
        if (!s.m_devices.empty())
            return replyMap(0, QStringLiteral("Using cached devices"), deviceListData(s, false, true));
        return replyMap(0, QStringLiteral("No devices found"),
                        Json{{"devices", Json::array()}, {"total", 0}, {"offset", 0}, {"limit", 50}});
    };
    const QString failed = QStringLiteral("Failed to get devices: ");
    // A thrown request falls back on the kept list, then on the stored one.
    const auto fromCache = [heldOrNone, failed](ApiService *alive, const std::exception &) {
        if (!alive)
            return goneAnswer(failed);
        ApiService &s = *alive;
        if (!s.m_devices.empty())
            return replyMap(0, QStringLiteral("Devices retrieved from cache"), deviceListData(s, false, true));
        if (auto stored = s.storedDevices()) {
            s.m_devices = std::move(*stored);
            s.markCurrentDevice();
            s.announceDevices();
            return replyMap(0, QStringLiteral("Devices retrieved from cache"), deviceListData(s, true, true));
        }
        return heldOrNone(s);
    };
    auto call = authorisedCall(
        s, failed, {.withoutToken = heldOrNone, .onThrow = fromCache},
        [](ApiService &s) { return DeviceApi(s.client()).listDevices(); },
        [heldOrNone](ApiService &s, const auto &reply) {
            if (reply.isRateLimited() && !s.m_devices.empty())
                return replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."), deviceListData(s, true, true));
            if (reply.code == 0 && reply.data) {
                s.m_devices = reply.data->devices;
                if (reply.data->deviceLimit)
                    s.m_deviceLimit = reply.data->deviceLimit;
                s.markCurrentDevice();
                if (s.m_store && !s.m_devices.empty()) {
                    try {
                        s.m_store->setString(prefkeys::userDevices, QString::fromUtf8(writeJsonBytes(devicesJson(s.m_devices))));
                    } catch (const std::exception &e) {
                        devLog(lcSession(),
                               QStringLiteral("[ApiService] Failed to store devices: ") + QString::fromUtf8(e.what()));
                    }
                }
                s.announceDevices();
                return replyMap(0, QStringLiteral("Devices retrieved successfully"), deviceListData(s, true, false));
            }
            if (!s.m_devices.empty())
                return replyMap(reply.code, reply.message, deviceListData(s, true, true));
            return heldOrNone(s);
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::removeDevice(ApiService &s, QString serial)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to remove device: "),
        {.after = CallRules::After::serviceGone,
         .withoutToken = authenticationRequired,
         .answerFirst = [serial](ApiService &s) -> std::optional<Json> {
             for (const Device &device : s.m_devices) {
                 if ((device.id == serial || device.serial == serial) && device.isCurrent.value_or(false))
                     return replyMap(400, QStringLiteral("The current device cannot be removed"));
             }
             return std::nullopt;
         }},
        [serial](ApiService &s) { return DeviceApi(s.client()).removeDevice(serial); },
        [serial](ApiService &s, const auto &reply) {
            if (reply.code != 0)
                return replyMap(reply.code, withDefault(reply.message, "Failed to remove device"));
            std::erase_if(s.m_devices, [&serial](const Device &device) { return device.serial == serial; });
            s.announceDevices();
            return replyMap(0, QStringLiteral("Device removed successfully"));
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::getCurrentDevice(ApiService &s)
{
    QPointer<ApiService> self(&s);
    auto pause = Clock::instance().sleepFor(Millis(200));
    co_await pause;
    if (!self)
        co_return goneAnswer(QStringLiteral("Failed to get current device: "));
    s.markCurrentDevice();
    for (const Device &device : s.m_devices) {
        if (device.isCurrent.value_or(false))
            co_return replyMap(0, QStringLiteral("Current device retrieved"), device.toJson());
    }
    co_return replyMap(404, QStringLiteral("No current device"));
}

QCoro::Task<Json> ApiServiceCalls::fetchOrders(ApiService &s)
{
    const QString failed = QStringLiteral("Failed to fetch orders: ");
    const auto fromCache = [failed](ApiService *alive, const std::exception &e) {
        if (!alive)
            return goneAnswer(failed);
        if (!alive->m_orders.empty())
            return replyMap(0, QStringLiteral("Orders retrieved from cache"), orderListData(*alive, true));
        return replyMap(500, failed + QString::fromUtf8(e.what()),
                        Json{{"orders", Json::array()}, {"total", 0}, {"offset", 0}, {"limit", 50}});
    };
    auto call = authorisedCall(
        s, failed,
        {.withoutToken =
             [](ApiService &s) { return replyMap(401, QStringLiteral("Authentication required"), orderListData(s, false)); },
         .onThrow = fromCache},
        [](ApiService &s) { return OrderApi(s.client()).listOrders(); },
        [](ApiService &s, const auto &reply) {
            if (reply.isRateLimited() && !s.m_orders.empty())
                return replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."), orderListData(s, true));
            if (reply.code == 0 && reply.data) {
                s.m_orders = *reply.data;
                s.announceOrders();
                return replyMap(0, QStringLiteral("Orders retrieved successfully"), orderListData(s, false));
            }
            const QString message = withDefault(reply.message, "Failed to fetch orders");
            if (!s.m_orders.empty())
                return replyMap(reply.code, message, orderListData(s, true));
            return replyMap(reply.code, message);
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::cancelOrder(ApiService &s, QString id)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to cancel order: "),
        {.after = CallRules::After::serviceGone,
         .withoutToken = authenticationRequired,
         // A thrown request is logged, and answered without its text.
         .onThrow =
             [](ApiService *, const std::exception &) {
                 devLog(lcSession(), QStringLiteral("[ApiService] Cancel order request failed"));
                 return replyMap(500, QStringLiteral("Failed to cancel order"));
             }},
        [id](ApiService &s) { return OrderApi(s.client()).cancelOrder(id); },
        [id](ApiService &s, const auto &reply) {
            if (reply.code != 0)
                return replyMap(reply.code, withDefault(reply.message, "Failed to cancel order"));
            for (Order &order : s.m_orders) {
                if (order.source.contains("id") && order.id == id) {
                    order.status = QStringLiteral("cancelled");
                    order.source["status"] = "cancelled";
                    s.announceOrders();
                    break;
                }
            }
            return replyMap(0, QStringLiteral("Order cancelled successfully"));
        });
    co_return co_await call;
}

} // namespace tv
