// The session service's account calls behind the account holder.
#include "session/api_provider_calls.h"

#include <QPointer>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "backend/models/models.h"
#include "core/async.h"
#include "core/log.h"
#include "session/api_service.h"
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

// The service can be freed while a call waits (one process outliving one session): each call
// holds it weakly and answers this once it is gone.
Json gone(const QString &failureText)
{
    return replyMap(500, failureText + QStringLiteral("service gone"));
}

// After a wait: the answer instead of the reply when the service is gone, or when the request
// core dropped the reply because its account scope ended meanwhile (a sign-in or sign-out): that
// reply is the account before's, neither kept nor handed on.
template <typename Reply>
std::optional<Json> interrupted(const QPointer<ApiService> &self, const Reply &reply, const QString &failureText)
{
    if (!self)
        return gone(failureText);
    if (reply.scopeEnded) {
        Json dropped = replyMap(401, QStringLiteral("Session changed during the request"));
        // A real 401 may take state away; this one says nothing about the current account.
        dropped["session_changed"] = true;
        return dropped;
    }
    return std::nullopt;
}

Json timeOrNull(const std::optional<Instant> &at)
{
    return at ? Json(at->toIso8601()) : Json(nullptr);
}

// An id or serial as text, whatever its JSON kind.
std::string provider_text(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : textForm(value);
}

} // namespace

bool ApiServiceCalls::sessionChanged(const Json &reply)
{
    return reply.is_object() && reply.value("session_changed", false);
}

std::optional<Json> &ApiServiceCalls::kept(ApiService &s, Kept which)
{
    switch (which) {
    case Kept::referralCode: return s.m_referralCodeReply;
    case Kept::affiliate: return s.m_affiliateReply;
    case Kept::commissionStats: return s.m_commissionStatsReply;
    case Kept::commissionHistory: break;
    }
    return s.m_commissionHistoryReply;
}

void ApiServiceCalls::writeUserEntry(ApiService &s, const char *key, Json value)
{
    if (s.m_user && s.m_user->is_object())
        (*s.m_user)[key] = std::move(value);
}

QCoro::Task<bool> ApiServiceCalls::prepare(ApiService &s)
{
    QPointer<ApiService> self(&s);
    auto reload = s.reloadSession();
    co_await reload;
    if (!self)
        co_return false;
    s.syncClientToken();
    co_return true;
}

// --- membership and configuration ---

QCoro::Task<Json> ApiServiceCalls::fetchMembership(ApiService &s)
{
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return gone(QStringLiteral("Failed to get membership info: "));
        QPointer<ApiService> self(&s);
        auto call = MemberApi(s.client()).fetchMembership(false);
        const auto reply = co_await call;
        if (auto stop = interrupted(self, reply, QStringLiteral("Failed to get membership info: ")))
            co_return *stop;
        if (reply.code == 0 && reply.data)
            co_return replyMap(0, QStringLiteral("Membership info retrieved"), reply.data->toJson());
        co_return replyMap(reply.code, withDefault(reply.message, "Failed to get membership info"));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to get membership info: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::fetchConfig(ApiService &s)
{
    QPointer<ApiService> self(&s);
    auto call = MemberApi(s.client()).fetchConfig();
    const auto reply = co_await call;
    if (auto stop = interrupted(self, reply, QStringLiteral("Failed to get config: ")))
        co_return *stop;
    co_return replyMap(reply.code, reply.message, reply.data ? Json(fromQString(*reply.data)) : Json(nullptr));
}

// --- catalogue ---

QCoro::Task<Json> ApiServiceCalls::fetchProducts(ApiService &s)
{
    const auto error = [](std::int64_t code, const QString &message) {
        Json r = Json{{"code", code}, {"status", "error"}, {"message", fromQString(message)}, {"data", Json::array()}};
        return r;
    };
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return error(500, QStringLiteral("Failed to get shop products: service gone"));
        QPointer<ApiService> self(&s);
        auto call = ProductApi(s.client()).listProducts();
        const auto reply = co_await call;
        if (auto stop = interrupted(self, reply, QStringLiteral("Failed to get shop products: ")))
            co_return *stop;
        if (reply.code == 0 && reply.data) {
            co_return Json{{"code", 0}, {"status", "success"}, {"message", "Shop products retrieved"},
                           {"data", listJson(reply.data->products, [](const Product &p) { return p.toJson(); })}};
        }
        co_return error(reply.code, withDefault(reply.message, "Failed to get shop products"));
    } catch (const std::exception &e) {
        co_return error(500, QStringLiteral("Failed to get shop products: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::fetchServers(ApiService &s)
{
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return Json{{"status", "error"}, {"code", 500}, {"message", "Failed to get servers: service gone"}, {"servers", nullptr}};
        auto call = ServerApi(s.client()).listServers();
        const auto reply = co_await call;
        if (reply.code == 0) {
            Json servers = reply.data ? listJson(*reply.data, [](const Server &v) { return v.toJson(); }) : Json::array();
            co_return Json{{"status", "success"}, {"code", 0}, {"message", "Servers retrieved successfully"},
                           {"servers", std::move(servers)}};
        }
        co_return Json{{"status", "error"}, {"code", reply.code},
                       {"message", fromQString(withDefault(reply.message, "Failed to get servers"))}, {"servers", nullptr}};
    } catch (const std::exception &e) {
        co_return Json{{"status", "error"}, {"code", 500},
                       {"message", fromQString(QStringLiteral("Failed to get servers: ") + QString::fromUtf8(e.what()))},
                       {"servers", nullptr}};
    }
}

QCoro::Task<Json> ApiServiceCalls::fetchRule(ApiService &s)
{
    if (s.m_ruleReply) {
        Json kept = *s.m_ruleReply;
        co_return kept;
    }
    QPointer<ApiService> self(&s);
    try {
        auto call = PublicApi(s.client()).fetchRule();
        const auto reply = co_await call;
        if (!self)
            co_return replyMap(500, QStringLiteral("Failed to get rule: service gone"));
        if (reply.code == 0 && reply.data) {
            const auto prices = reply.data->is_object() ? reply.data->find("display_prices") : reply.data->end();
            if (reply.data->is_object() && prices != reply.data->end() && !prices->is_null() && !prices->is_object())
                throw TypeError("display_prices is not a map");
            setDisplayPrices(reply.data->is_object() && prices != reply.data->end() ? *prices : Json(nullptr));
            Json stored = replyMap(0, QStringLiteral("Rule retrieved"), *reply.data);
            s.m_ruleReply = stored;
            co_return stored;
        }
        co_return replyMap(reply.code, withDefault(reply.message, "Failed to get rule"));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to get rule: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::fetchBonuses(ApiService &s)
{
    const auto shaped = [](std::int64_t code, const QString &message, Json data) {
        return Json{{"code", code}, {"status", code == 0 ? "success" : "error"}, {"message", fromQString(message)},
                    {"data", std::move(data)}};
    };
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return shaped(500, QStringLiteral("Failed to get bonuses: service gone"), Json::array());
        QPointer<ApiService> self(&s);
        const std::optional<QString> sentWith = s.token();
        ApiResponse<std::vector<Bonus>> reply;
        if (sentWith) {
            auto call = BonusApi(s.client()).listBonuses(false);
            reply = co_await call;
        } else {
            auto call = PublicApi(s.client()).listPublicBonuses();
            reply = co_await call;
        }
        if (auto stop = interrupted(self, reply, QStringLiteral("Failed to get bonuses: ")))
            co_return *stop;
        if (reply.code != 0)
            co_return shaped(reply.code, withDefault(reply.message, "Failed to get bonuses"), Json::array());
        Json list = reply.data ? listJson(*reply.data, [](const Bonus &b) { return b.toJson(); }) : Json::array();
        co_return shaped(0, QStringLiteral("Bonuses retrieved successfully"), std::move(list));
    } catch (const std::exception &e) {
        co_return shaped(500, QStringLiteral("Failed to get bonuses: ") + QString::fromUtf8(e.what()), Json::array());
    }
}

QCoro::Task<Json> ApiServiceCalls::claimBonus(ApiService &s, QString name)
{
    const auto shaped = [](std::int64_t code, const QString &message, Json data) {
        return Json{{"code", code}, {"status", code == 0 ? "success" : "error"}, {"message", fromQString(message)},
                    {"data", std::move(data)}};
    };
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return shaped(500, QStringLiteral("Failed to claim bonus: service gone"), nullptr);
        if (!s.token())
            co_return shaped(401, QStringLiteral("Not authenticated"), nullptr);
        auto call = BonusApi(s.client()).claimBonus(name);
        const auto reply = co_await call;
        if (reply.code != 0)
            co_return shaped(reply.code, withDefault(reply.message, "Failed to claim bonus"), nullptr);
        co_return shaped(0, QStringLiteral("Bonus claimed successfully"), reply.data ? reply.data->toJson() : Json(nullptr));
    } catch (const std::exception &e) {
        co_return shaped(500, QStringLiteral("Failed to claim bonus: ") + QString::fromUtf8(e.what()), nullptr);
    }
}

// --- devices and orders ---

Json ApiServiceCalls::deviceListData(ApiService &s, bool withLimit, bool fromCache)
{
    Json data{{"devices", s.m_devices}, {"total", s.m_devices.size()}, {"offset", 0}, {"limit", s.m_devices.size()}};
    if (withLimit)
        data["device_limit"] = s.m_deviceLimit ? Json(*s.m_deviceLimit) : Json(nullptr);
    if (fromCache)
        data["fromCache"] = true;
    return data;
}

Json ApiServiceCalls::orderListData(ApiService &s, bool fromCache)
{
    Json data{{"orders", s.m_orders}, {"total", s.m_orders.size()}, {"offset", 0}, {"limit", 50}};
    if (fromCache)
        data["fromCache"] = true;
    return data;
}

QCoro::Task<Json> ApiServiceCalls::fetchDevices(ApiService &s)
{
    const auto heldOrNone = [&s] {
        if (!s.m_devices.empty())
            return replyMap(0, QStringLiteral("Using cached devices"), deviceListData(s, false, true));
        return replyMap(0, QStringLiteral("No devices found"),
                        Json{{"devices", Json::array()}, {"total", 0}, {"offset", 0}, {"limit", 50}});
    };
    QPointer<ApiService> self(&s);
    const QString failed = QStringLiteral("Failed to get devices: ");
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return gone(failed);
        if (!s.token())
            co_return heldOrNone();
        auto call = DeviceApi(s.client()).listDevices();
        const auto reply = co_await call;
        if (auto stop = interrupted(self, reply, failed))
            co_return *stop;
        if (reply.isRateLimited() && !s.m_devices.empty())
            co_return replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."), deviceListData(s, true, true));
        if (reply.code == 0 && reply.data) {
            s.m_devices = listJson(reply.data->devices, [](const Device &d) { return d.toJson(); });
            if (reply.data->deviceLimit)
                s.m_deviceLimit = reply.data->deviceLimit;
            s.markCurrentDevice();
            if (s.m_store && !s.m_devices.empty()) {
                try {
                    s.m_store->setString(prefkeys::userDevices, QString::fromUtf8(writeJsonBytes(s.m_devices)));
                } catch (const std::exception &e) {
                    devLog(QStringLiteral("[ApiService] Failed to store devices: ") + QString::fromUtf8(e.what()));
                }
            }
            s.announceDevices();
            co_return replyMap(0, QStringLiteral("Devices retrieved successfully"), deviceListData(s, true, false));
        }
        if (!s.m_devices.empty())
            co_return replyMap(reply.code, reply.message, deviceListData(s, true, true));
        co_return heldOrNone();
    } catch (const std::exception &) {
        if (!self)
            co_return gone(failed);
        if (!s.m_devices.empty())
            co_return replyMap(0, QStringLiteral("Devices retrieved from cache"), deviceListData(s, false, true));
        if (s.m_store) {
            try {
                if (const auto text = s.m_store->getString(prefkeys::userDevices)) {
                    const Json list = parseJson(*text);
                    if (list.is_array()) {
                        s.m_devices = list;
                        s.markCurrentDevice();
                        s.announceDevices();
                        co_return replyMap(0, QStringLiteral("Devices retrieved from cache"), deviceListData(s, true, true));
                    }
                }
            } catch (const std::exception &) {
            }
        }
        co_return heldOrNone();
    }
}

QCoro::Task<Json> ApiServiceCalls::removeDevice(ApiService &s, QString serial)
{
    try {
        QPointer<ApiService> self(&s);
        auto ready = prepare(s);
        if (!co_await ready)
            co_return gone(QStringLiteral("Failed to remove device: "));
        if (!s.token())
            co_return replyMap(401, QStringLiteral("Authentication required"));
        const std::string wanted = fromQString(serial);
        for (const Json &device : s.m_devices) {
            const bool match = (device.contains("id") && provider_text(device["id"]) == wanted)
                || (device.contains("serial") && provider_text(device["serial"]) == wanted);
            if (match && device.value("is_current", false))
                co_return replyMap(400, QStringLiteral("The current device cannot be removed"));
        }
        auto call = DeviceApi(s.client()).removeDevice(serial);
        const auto reply = co_await call;
        if (!self)
            co_return gone(QStringLiteral("Failed to remove device: "));
        if (reply.code != 0)
            co_return replyMap(reply.code, withDefault(reply.message, "Failed to remove device"));
        Json kept = Json::array();
        for (const Json &device : s.m_devices) {
            if (!(device.contains("serial") && provider_text(device["serial"]) == wanted))
                kept.push_back(device);
        }
        s.m_devices = std::move(kept);
        s.announceDevices();
        co_return replyMap(0, QStringLiteral("Device removed successfully"));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to remove device: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::getCurrentDevice(ApiService &s)
{
    QPointer<ApiService> self(&s);
    auto pause = Clock::instance().sleepFor(Millis(200));
    co_await pause;
    if (!self)
        co_return gone(QStringLiteral("Failed to get current device: "));
    s.markCurrentDevice();
    for (const Json &device : s.m_devices) {
        if (device.value("is_current", false))
            co_return replyMap(0, QStringLiteral("Current device retrieved"), device);
    }
    co_return replyMap(404, QStringLiteral("No current device"));
}

QCoro::Task<Json> ApiServiceCalls::fetchOrders(ApiService &s)
{
    QPointer<ApiService> self(&s);
    const QString failed = QStringLiteral("Failed to fetch orders: ");
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return gone(failed);
        if (!s.token())
            co_return replyMap(401, QStringLiteral("Authentication required"), orderListData(s, false));
        auto call = OrderApi(s.client()).listOrders();
        const auto reply = co_await call;
        if (auto stop = interrupted(self, reply, failed))
            co_return *stop;
        if (reply.isRateLimited() && !s.m_orders.empty())
            co_return replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."), orderListData(s, true));
        if (reply.code == 0 && reply.data) {
            s.m_orders = listJson(*reply.data, [](const Order &o) { return o.source; });
            s.announceOrders();
            co_return replyMap(0, QStringLiteral("Orders retrieved successfully"), orderListData(s, false));
        }
        const QString message = withDefault(reply.message, "Failed to fetch orders");
        if (!s.m_orders.empty())
            co_return replyMap(reply.code, message, orderListData(s, true));
        co_return replyMap(reply.code, message);
    } catch (const std::exception &e) {
        if (!self)
            co_return gone(failed);
        if (!s.m_orders.empty())
            co_return replyMap(0, QStringLiteral("Orders retrieved from cache"), orderListData(s, true));
        co_return replyMap(500, QStringLiteral("Failed to fetch orders: ") + QString::fromUtf8(e.what()),
                           Json{{"orders", Json::array()}, {"total", 0}, {"offset", 0}, {"limit", 50}});
    }
}

QCoro::Task<Json> ApiServiceCalls::cancelOrder(ApiService &s, QString id)
{
    try {
        QPointer<ApiService> self(&s);
        auto ready = prepare(s);
        if (!co_await ready)
            co_return gone(QStringLiteral("Failed to cancel order: "));
        if (!s.token())
            co_return replyMap(401, QStringLiteral("Authentication required"));
        auto call = OrderApi(s.client()).cancelOrder(id);
        const auto reply = co_await call;
        if (!self)
            co_return gone(QStringLiteral("Failed to cancel order: "));
        if (reply.code != 0)
            co_return replyMap(reply.code, withDefault(reply.message, "Failed to cancel order"));
        const std::string wanted = fromQString(id);
        for (Json &order : s.m_orders) {
            if (order.contains("id") && provider_text(order["id"]) == wanted) {
                order["status"] = "cancelled";
                s.announceOrders();
                break;
            }
        }
        co_return replyMap(0, QStringLiteral("Order cancelled successfully"));
    } catch (const std::exception &) {
        devLog(QStringLiteral("[ApiService] Cancel order request failed"));
        co_return replyMap(500, QStringLiteral("Failed to cancel order"));
    }
}

// --- wallet, referrals and commissions ---

namespace {

// The shared rule of the four kept account reads: reuse within the window, the kept data on a
// rate limit or a thrown request. The slot is the service's: touched only while it lives.
template <typename Send>
QCoro::Task<Json> keptRead(ApiService &s, std::optional<Json> &slot, bool bypass, QString thrownText, Send send)
{
    QPointer<ApiService> self(&s);
    auto reload = s.reloadSession();
    co_await reload;
    if (!self)
        co_return gone(thrownText);
    s.syncClientToken();
    if (!bypass && slot && s.fetchedRecently()) {
        Json reuse = *slot;
        co_return reuse;
    }
    if (!s.token())
        co_return replyMap(401, QStringLiteral("Authentication required"));
    try {
        auto call = send();
        const JsonResponse reply = co_await call;
        if (auto stop = interrupted(self, reply, thrownText))
            co_return *stop;
        if (reply.isRateLimited() && slot)
            co_return replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."), (*slot)["data"]);
        Json out = replyMap(reply.code, reply.message, reply.data.value_or(Json(nullptr)));
        if (reply.code == 0) {
            slot = out;
            s.markFetched();
        }
        co_return out;
    } catch (const std::exception &e) {
        const QString text = thrownText + QString::fromUtf8(e.what());
        if (!self)
            co_return gone(thrownText);
        if (slot)
            co_return replyMap(500, text + QStringLiteral(". Using cached data."), (*slot)["data"]);
        co_return replyMap(500, text);
    }
}

template <typename T>
QCoro::Task<JsonResponse> asJson(QCoro::Task<ApiResponse<T>> task)
{
    const ApiResponse<T> reply = co_await task;
    JsonResponse out;
    out.code = reply.code;
    out.message = reply.message;
    out.scopeEnded = reply.scopeEnded;
    if (reply.data)
        out.data = reply.data->toJson();
    co_return out;
}

Json wrapped(const Json &read, const char *successText, const char *failureText)
{
    if (ApiServiceCalls::sessionChanged(read))
        return read;
    const auto code = read.value("code", std::int64_t(500));
    if (code == 0)
        return replyMap(0, QString::fromUtf8(successText), read.value("data", Json(nullptr)));
    const auto message = read.find("message");
    const bool hasMessage = message != read.end() && message->is_string() && !message->get<std::string>().empty();
    return replyMap(code, hasMessage ? toQString(message->get<std::string>()) : QString::fromUtf8(failureText));
}

} // namespace

QCoro::Task<Json> ApiServiceCalls::fetchAffiliate(ApiService &s, std::optional<std::int64_t> depth)
{
    ApiClient *client = &s.client();
    auto read = keptRead(s, kept(s, Kept::affiliate), depth.has_value(), QStringLiteral("Failed to fetch affiliate downline: "),
                         [client, depth] { return asJson(AffiliateApi(*client).fetchDownline(depth)); });
    co_return co_await read;
}

QCoro::Task<Json> ApiServiceCalls::fetchReferralCode(ApiService &s)
{
    ApiClient *client = &s.client();
    auto read = keptRead(s, kept(s, Kept::referralCode), false, QStringLiteral("Failed to fetch affiliate info: "),
                         [client] { return asJson(AffiliateApi(*client).fetchReferralCode()); });
    co_return co_await read;
}

QCoro::Task<Json> ApiServiceCalls::fetchCommissionStats(ApiService &s, bool force)
{
    ApiClient *client = &s.client();
    auto read = keptRead(s, kept(s, Kept::commissionStats), force, QStringLiteral("Failed to fetch commission stats: "),
                         [client] { return asJson(CommissionApi(*client).fetchStats()); });
    co_return co_await read;
}

QCoro::Task<Json> ApiServiceCalls::fetchCommissionHistory(ApiService &s, bool force)
{
    ApiClient *client = &s.client();
    auto read = keptRead(s, kept(s, Kept::commissionHistory), force, QStringLiteral("Failed to fetch commission history: "),
                         [client] { return asJson(CommissionApi(*client).fetchHistory()); });
    co_return co_await read;
}

QCoro::Task<Json> ApiServiceCalls::getReferralStats(ApiService &s)
{
    auto read = fetchAffiliate(s);
    const Json reply = co_await read;
    co_return wrapped(reply, "Referral stats retrieved", "Failed to get referral stats");
}

QCoro::Task<Json> ApiServiceCalls::fetchDownline(ApiService &s, std::int64_t depth)
{
    auto read = fetchAffiliate(s, depth);
    const Json reply = co_await read;
    co_return wrapped(reply, "Downline data retrieved", "Failed to get downline data");
}

QCoro::Task<Json> ApiServiceCalls::getReferralCode(ApiService &s)
{
    auto read = fetchReferralCode(s);
    const Json reply = co_await read;
    co_return wrapped(reply, "Referral code retrieved", "Failed to get referral code");
}

QCoro::Task<Json> ApiServiceCalls::getCommissionStats(ApiService &s, bool force)
{
    auto read = fetchCommissionStats(s, force);
    const Json reply = co_await read;
    co_return wrapped(reply, "Commission stats retrieved", "Failed to get commission stats");
}

QCoro::Task<Json> ApiServiceCalls::getCommissionHistory(ApiService &s, bool force)
{
    auto read = fetchCommissionHistory(s, force);
    const Json reply = co_await read;
    co_return wrapped(reply, "Commission history retrieved", "Failed to get commission history");
}

QCoro::Task<Json> ApiServiceCalls::fetchWalletInfo(ApiService &s)
{
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return gone(QStringLiteral("Failed to get wallet info: "));
        if (!s.token())
            co_return replyMap(401, QStringLiteral("Authentication required"));
        QPointer<ApiService> self(&s);
        auto call = WalletApi(s.client()).fetchBalance();
        const auto reply = co_await call;
        if (auto stop = interrupted(self, reply, QStringLiteral("Failed to get wallet info: ")))
            co_return *stop;
        if (reply.code == 0 && reply.data) {
            const WalletBalance &w = *reply.data;
            co_return replyMap(0, QStringLiteral("Wallet info retrieved"),
                               Json{{"id", fromQString(w.id)}, {"balance", w.balance}, {"held_balance", w.clearing},
                                    {"clearing_balance", w.clearing}, {"available_balance", w.available},
                                    {"next_available_at", timeOrNull(w.nextAvailableAt)},
                                    {"currency", fromQString(w.currency)}, {"status", fromQString(w.status)}});
        }
        co_return replyMap(reply.code, withDefault(reply.message, "Failed to get wallet info"));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to get wallet info: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::fetchWalletTransactions(ApiService &s)
{
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return gone(QStringLiteral("Failed to get transactions: "));
        if (!s.token())
            co_return replyMap(401, QStringLiteral("Authentication required"));
        QPointer<ApiService> self(&s);
        auto call = WalletApi(s.client()).fetchWallet();
        const auto reply = co_await call;
        if (auto stop = interrupted(self, reply, QStringLiteral("Failed to get transactions: ")))
            co_return *stop;
        if (reply.code == 0 && reply.data) {
            const Wallet &w = *reply.data;
            Json transactions = Json::array();
            for (const Json &t : w.transactions)
                transactions.push_back(t);
            co_return replyMap(0, QStringLiteral("Transactions retrieved"),
                               Json{{"wallet_id", fromQString(w.walletId)}, {"balance", w.balance},
                                    {"currency", fromQString(w.currency)}, {"transactions", std::move(transactions)}});
        }
        co_return replyMap(reply.code, withDefault(reply.message, "Failed to get transactions"));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to get transactions: ") + QString::fromUtf8(e.what()));
    }
}

// --- notices, tickets, rating, legal documents ---

namespace {

template <typename Send>
QCoro::Task<Json> noticeCall(ApiService &s, QString failureText, Send send)
{
    QPointer<ApiService> self(&s);
    try {
        auto reload = s.reloadSession();
        co_await reload;
        if (!self)
            co_return gone(failureText);
        s.syncClientToken();
        auto call = send();
        const JsonResponse reply = co_await call;
        if (auto stop = interrupted(self, reply, failureText))
            co_return *stop;
        co_return replyMap(reply.code, reply.message, reply.data.value_or(Json(nullptr)));
    } catch (const std::exception &e) {
        co_return replyMap(500, failureText + QString::fromUtf8(e.what()));
    }
}

} // namespace

QCoro::Task<Json> ApiServiceCalls::fetchNotices(ApiService &s)
{
    ApiClient *client = &s.client();
    auto call = noticeCall(s, QStringLiteral("Failed to get notices: "), [client] { return NoticeApi(*client).listNotices(); });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::markNoticeRead(ApiService &s, QString id)
{
    ApiClient *client = &s.client();
    auto call = noticeCall(s, QStringLiteral("Failed to mark notice as read: "),
                           [client, id] { return NoticeApi(*client).markRead(id); });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::markAllNoticesRead(ApiService &s)
{
    ApiClient *client = &s.client();
    auto call = noticeCall(s, QStringLiteral("Failed to mark all notices as read: "),
                           [client] { return NoticeApi(*client).markAllRead(); });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchUnreadNoticeCount(ApiService &s)
{
    ApiClient *client = &s.client();
    auto call = noticeCall(s, QStringLiteral("Failed to get unread notice count: "),
                           [client] { return NoticeApi(*client).unreadCount(); });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::publishNotice(ApiService &s, QString title, QString content)
{
    ApiClient *client = &s.client();
    auto call = noticeCall(s, QStringLiteral("Failed to publish notice: "),
                           [client, title, content] { return NoticeApi(*client).publishNotice(title, content); });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchSupportTickets(ApiService &s)
{
    try {
        QPointer<ApiService> self(&s);
        s.syncClientToken();
        auto call = TicketApi(s.client()).listTickets();
        const auto reply = co_await call;
        if (auto stop = interrupted(self, reply, QStringLiteral("Failed to get support tickets: ")))
            co_return *stop;
        if (reply.code != 0)
            co_return replyMap(reply.code, withDefault(reply.message, "Failed to get support tickets"));
        Json list = reply.data ? listJson(*reply.data, [](const SupportTicket &t) { return t.toJson(); }) : Json::array();
        co_return replyMap(0, QStringLiteral("Support tickets retrieved"), std::move(list));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to get support tickets: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::submitSupportTicket(ApiService &s, QString subject, QString content)
{
    try {
        s.syncClientToken();
        auto call = TicketApi(s.client()).createTicket(subject, content);
        const auto reply = co_await call;
        if (reply.code != 0)
            co_return replyMap(reply.code, withDefault(reply.message, "Failed to submit support ticket"));
        co_return replyMap(0, QStringLiteral("Support ticket submitted successfully"),
                           reply.data ? reply.data->toJson() : Json(nullptr));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to submit support ticket: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::replyToTicket(ApiService &s, std::int64_t ticketId, QString message)
{
    try {
        s.syncClientToken();
        auto call = TicketApi(s.client()).replyTicket(ticketId, message);
        const auto reply = co_await call;
        if (reply.code != 0)
            co_return replyMap(reply.code, withDefault(reply.message, "Failed to reply to ticket"));
        co_return replyMap(0, QStringLiteral("Reply sent successfully"), reply.data ? reply.data->toJson() : Json(nullptr));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to reply to ticket: ") + QString::fromUtf8(e.what()));
    }
}

namespace {
Json ratingReply(std::int64_t code, const QString &message, Json data = nullptr)
{
    return Json{{"code", code}, {"status", code == 0 ? "success" : "error"}, {"message", fromQString(message)},
                {"data", std::move(data)}};
}
} // namespace

QCoro::Task<Json> ApiServiceCalls::fetchRating(ApiService &s)
{
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return ratingReply(500, QStringLiteral("Failed to get rating: service gone"));
        if (!s.token())
            co_return ratingReply(401, QStringLiteral("Not authenticated"));
        auto call = ReviewApi(s.client()).fetchReview();
        const auto reply = co_await call;
        if (reply.code != 0)
            co_return ratingReply(reply.code, withDefault(reply.message, "Failed to get rating"));
        co_return ratingReply(0, QStringLiteral("Rating retrieved successfully"), reply.data ? reply.data->toJson() : Json(nullptr));
    } catch (const std::exception &e) {
        co_return ratingReply(500, QStringLiteral("Failed to get rating: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::submitRating(ApiService &s, std::int64_t stars)
{
    try {
        auto ready = prepare(s);
        if (!co_await ready)
            co_return ratingReply(500, QStringLiteral("Failed to submit rating: service gone"));
        if (!s.token())
            co_return ratingReply(401, QStringLiteral("Not authenticated"));
        auto call = ReviewApi(s.client()).submitReview(stars);
        const auto reply = co_await call;
        if (reply.code != 0)
            co_return ratingReply(reply.code, withDefault(reply.message, "Failed to submit rating"));
        co_return ratingReply(0, QStringLiteral("Rating submitted successfully"), reply.data ? reply.data->toJson() : Json(nullptr));
    } catch (const std::exception &e) {
        co_return ratingReply(500, QStringLiteral("Failed to submit rating: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Json> ApiServiceCalls::fetchLegalDocuments(ApiService &s)
{
    try {
        auto call = PublicApi(s.client()).fetchLegalDocument();
        const auto reply = co_await call;
        if (reply.code == 0 && reply.data)
            co_return replyMap(0, QStringLiteral("Legal documents retrieved"),
                               Json{{"legals", Json::array({reply.data->toJson()})}});
        co_return replyMap(reply.code, withDefault(reply.message, "Failed to get legal documents"));
    } catch (const std::exception &e) {
        co_return replyMap(500, QStringLiteral("Failed to get legal documents: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tv
