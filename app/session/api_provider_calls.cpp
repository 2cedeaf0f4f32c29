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

// --- membership and configuration ---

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

Json statusNoData(std::int64_t code, const QString &message) { return statusAnswer(code, message, nullptr); }

Json statusNoList(std::int64_t code, const QString &message) { return statusAnswer(code, message, Json::array()); }

Json notAuthenticated(ApiService &) { return statusNoData(401, QStringLiteral("Not authenticated")); }

// The product list's failures: an error with an empty list, whatever the code.
Json productsRefused(std::int64_t code, const QString &message)
{
    return Json{{"code", code}, {"status", "error"}, {"message", fromQString(message)}, {"data", Json::array()}};
}

// The server list's failures: {"status", "code", "message", "servers": null}.
Json serversRefused(std::int64_t code, const QString &message)
{
    return Json{{"status", "error"}, {"code", code}, {"message", fromQString(message)}, {"servers", nullptr}};
}

// The reply as it came: {"code", "message", "data"}.
Json plainReply(ApiService &, const JsonResponse &reply)
{
    return replyMap(reply.code, reply.message, reply.data.value_or(Json(nullptr)));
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

QCoro::Task<Json> ApiServiceCalls::fetchMembership(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get membership info: "), {},
        [](ApiService &s) { return MemberApi(s.client()).fetchMembership(false); },
        [](ApiService &, const auto &reply) {
            if (reply.code == 0 && reply.data)
                return replyMap(0, QStringLiteral("Membership info retrieved"), reply.data->toJson());
            return replyMap(reply.code, withDefault(reply.message, "Failed to get membership info"));
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchConfig(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get config: "),
        {.before = CallRules::Before::sendAsIs, .thrown = CallRules::Thrown::reachCaller},
        [](ApiService &s) { return MemberApi(s.client()).fetchConfig(); },
        [](ApiService &, const auto &reply) {
            return replyMap(reply.code, reply.message, reply.data ? Json(fromQString(*reply.data)) : Json(nullptr));
        });
    co_return co_await call;
}

// --- catalogue ---

QCoro::Task<Json> ApiServiceCalls::fetchProducts(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get shop products: "), {.shape = productsRefused},
        [](ApiService &s) { return ProductApi(s.client()).listProducts(); },
        [](ApiService &, const auto &reply) {
            if (reply.code == 0 && reply.data) {
                return Json{{"code", 0},
                            {"status", "success"},
                            {"message", "Shop products retrieved"},
                            {"data", listJson(reply.data->products, [](const Product &p) { return p.toJson(); })}};
            }
            return productsRefused(reply.code, withDefault(reply.message, "Failed to get shop products"));
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchServers(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get servers: "), {.after = CallRules::After::nothing, .shape = serversRefused},
        [](ApiService &s) { return ServerApi(s.client()).listServers(); },
        [](ApiService &, const auto &reply) {
            if (reply.code == 0) {
                Json servers = reply.data ? listJson(*reply.data, [](const Server &v) { return v.toJson(); }) : Json::array();
                return Json{{"status", "success"},
                            {"code", 0},
                            {"message", "Servers retrieved successfully"},
                            {"servers", std::move(servers)}};
            }
            return serversRefused(reply.code, withDefault(reply.message, "Failed to get servers"));
        });
    co_return co_await call;
}

namespace {
// The rule read's answer; the kept rule document answers the same.
Json ruleRetrieved(const Json &rule) { return replyMap(0, QStringLiteral("Rule retrieved"), rule); }
} // namespace

QCoro::Task<Json> ApiServiceCalls::fetchRule(ApiService &s)
{
    if (s.m_rule) {
        Json kept = ruleRetrieved(*s.m_rule);
        co_return kept;
    }
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get rule: "),
        {.before = CallRules::Before::sendAsIs, .after = CallRules::After::serviceGone},
        [](ApiService &s) { return PublicApi(s.client()).fetchRule(); },
        [](ApiService &s, const auto &reply) {
            if (reply.code == 0 && reply.data) {
                const auto prices = reply.data->is_object() ? reply.data->find("display_prices") : reply.data->end();
                if (reply.data->is_object() && prices != reply.data->end() && !prices->is_null() && !prices->is_object())
                    throw TypeError("display_prices is not a map");
                setDisplayPrices(reply.data->is_object() && prices != reply.data->end() ? *prices : Json(nullptr));
                s.m_rule = *reply.data;
                return ruleRetrieved(*reply.data);
            }
            return replyMap(reply.code, withDefault(reply.message, "Failed to get rule"));
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchBonuses(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get bonuses: "), {.shape = statusNoList},
        // Without a token the public list answers.
        [](ApiService &s) {
            if (s.token())
                return BonusApi(s.client()).listBonuses(false);
            return PublicApi(s.client()).listPublicBonuses();
        },
        [](ApiService &, const auto &reply) {
            if (reply.code != 0)
                return statusNoList(reply.code, withDefault(reply.message, "Failed to get bonuses"));
            Json list = reply.data ? listJson(*reply.data, [](const Bonus &b) { return b.toJson(); }) : Json::array();
            return statusAnswer(0, QStringLiteral("Bonuses retrieved successfully"), std::move(list));
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::claimBonus(ApiService &s, QString name)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to claim bonus: "),
        {.after = CallRules::After::nothing, .withoutToken = notAuthenticated, .shape = statusNoData},
        [name](ApiService &s) { return BonusApi(s.client()).claimBonus(name); },
        [](ApiService &, const auto &reply) {
            return modelOr(reply, statusAnswer, "Bonus claimed successfully", "Failed to claim bonus");
        });
    co_return co_await call;
}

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

// --- notices, tickets, rating, legal documents ---

QCoro::Task<Json> ApiServiceCalls::fetchNotices(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get notices: "), {}, [](ApiService &s) { return NoticeApi(s.client()).listNotices(); },
        plainReply);
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::markNoticeRead(ApiService &s, QString id)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to mark notice as read: "), {},
        [id](ApiService &s) { return NoticeApi(s.client()).markRead(id); }, plainReply);
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::markAllNoticesRead(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to mark all notices as read: "), {},
        [](ApiService &s) { return NoticeApi(s.client()).markAllRead(); }, plainReply);
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchUnreadNoticeCount(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get unread notice count: "), {},
        [](ApiService &s) { return NoticeApi(s.client()).unreadCount(); }, plainReply);
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::publishNotice(ApiService &s, QString title, QString content)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to publish notice: "), {},
        [title, content](ApiService &s) { return NoticeApi(s.client()).publishNotice(title, content); }, plainReply);
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchSupportTickets(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get support tickets: "), {.before = CallRules::Before::passToken},
        [](ApiService &s) { return TicketApi(s.client()).listTickets(); },
        [](ApiService &, const auto &reply) {
            if (reply.code != 0)
                return replyMap(reply.code, withDefault(reply.message, "Failed to get support tickets"));
            Json list = reply.data ? listJson(*reply.data, [](const SupportTicket &t) { return t.toJson(); }) : Json::array();
            return replyMap(0, QStringLiteral("Support tickets retrieved"), std::move(list));
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::submitSupportTicket(ApiService &s, QString subject, QString content)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to submit support ticket: "),
        {.before = CallRules::Before::passToken, .after = CallRules::After::nothing},
        [subject, content](ApiService &s) { return TicketApi(s.client()).createTicket(subject, content); },
        [](ApiService &, const auto &reply) {
            return modelOr(reply, replyMap, "Support ticket submitted successfully", "Failed to submit support ticket");
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::replyToTicket(ApiService &s, std::int64_t ticketId, QString message)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to reply to ticket: "),
        {.before = CallRules::Before::passToken, .after = CallRules::After::nothing},
        [ticketId, message](ApiService &s) { return TicketApi(s.client()).replyTicket(ticketId, message); },
        [](ApiService &, const auto &reply) {
            return modelOr(reply, replyMap, "Reply sent successfully", "Failed to reply to ticket");
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchRating(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get rating: "),
        {.after = CallRules::After::nothing, .withoutToken = notAuthenticated, .shape = statusNoData},
        [](ApiService &s) { return ReviewApi(s.client()).fetchReview(); },
        [](ApiService &, const auto &reply) {
            return modelOr(reply, statusAnswer, "Rating retrieved successfully", "Failed to get rating");
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::submitRating(ApiService &s, std::int64_t stars)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to submit rating: "),
        {.after = CallRules::After::nothing, .withoutToken = notAuthenticated, .shape = statusNoData},
        [stars](ApiService &s) { return ReviewApi(s.client()).submitReview(stars); },
        [](ApiService &, const auto &reply) {
            return modelOr(reply, statusAnswer, "Rating submitted successfully", "Failed to submit rating");
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchLegalDocuments(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get legal documents: "),
        {.before = CallRules::Before::sendAsIs, .after = CallRules::After::nothing},
        [](ApiService &s) { return PublicApi(s.client()).fetchLegalDocument(); },
        [](ApiService &, const auto &reply) {
            if (reply.code == 0 && reply.data)
                return replyMap(0, QStringLiteral("Legal documents retrieved"),
                                Json{{"legals", Json::array({reply.data->toJson()})}});
            return replyMap(reply.code, withDefault(reply.message, "Failed to get legal documents"));
        });
    co_return co_await call;
}

} // namespace tv
