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

Json timeOrNull(const std::optional<Instant> &at) { return at ? Json(at->toIso8601()) : Json(nullptr); }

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

// --- wallet, referrals and commissions ---

namespace {

// The shared rule of the four kept account reads: reuse within the window, the kept data on a
// rate limit or a thrown request. The slot is the service's: touched only while it lives.
template <typename T, typename Send>
QCoro::Task<Json> keptRead(ApiService &s, std::optional<KeptReply<T>> &slot, bool bypass, QString thrownText, Send send)
{
    std::optional<KeptReply<T>> *kept = &slot;
    auto call = authorisedCall(
        s, thrownText,
        {.thrown = CallRules::Thrown::answeredFromSend,
         // Kept data within the window answers before the token is asked for.
         .answerFirst = [kept, bypass](ApiService &s) -> std::optional<Json> {
             if (!bypass && *kept && s.fetchedRecently())
                 return keptAnswer(**kept);
             if (!s.token())
                 return replyMap(401, QStringLiteral("Authentication required"));
             return std::nullopt;
         },
         .onThrow =
             [kept, thrownText](ApiService *alive, const std::exception &e) {
                 const QString text = thrownText + QString::fromUtf8(e.what());
                 if (!alive)
                     return goneAnswer(thrownText);
                 if (*kept)
                     return replyMap(500, text + QStringLiteral(". Using cached data."), (*kept)->dataJson());
                 return replyMap(500, text);
             }},
        std::move(send), [kept](ApiService &s, const ApiResponse<T> &reply) {
            if (reply.isRateLimited() && *kept)
                return replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."), (*kept)->dataJson());
            if (reply.code != 0)
                return replyMap(reply.code, reply.message, reply.data ? reply.data->toJson() : Json(nullptr));
            *kept = KeptReply<T>{reply.data, reply.message};
            s.markFetched();
            return keptAnswer(**kept);
        });
    co_return co_await call;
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
    auto read = keptRead(s, s.m_affiliateReply, depth.has_value(), QStringLiteral("Failed to fetch affiliate downline: "),
                         [depth](ApiService &s) { return AffiliateApi(s.client()).fetchDownline(depth); });
    co_return co_await read;
}

QCoro::Task<Json> ApiServiceCalls::fetchReferralCode(ApiService &s)
{
    auto read = keptRead(s, s.m_referralCodeReply, false, QStringLiteral("Failed to fetch affiliate info: "),
                         [](ApiService &s) { return AffiliateApi(s.client()).fetchReferralCode(); });
    co_return co_await read;
}

QCoro::Task<Json> ApiServiceCalls::fetchCommissionStats(ApiService &s, bool force)
{
    auto read = keptRead(s, s.m_commissionStatsReply, force, QStringLiteral("Failed to fetch commission stats: "),
                         [](ApiService &s) { return CommissionApi(s.client()).fetchStats(); });
    co_return co_await read;
}

QCoro::Task<Json> ApiServiceCalls::fetchCommissionHistory(ApiService &s, bool force)
{
    auto read = keptRead(s, s.m_commissionHistoryReply, force, QStringLiteral("Failed to fetch commission history: "),
                         [](ApiService &s) { return CommissionApi(s.client()).fetchHistory(); });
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
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get wallet info: "), {.withoutToken = authenticationRequired},
        [](ApiService &s) { return WalletApi(s.client()).fetchBalance(); },
        [](ApiService &, const auto &reply) {
            if (reply.code == 0 && reply.data) {
                const WalletBalance &w = *reply.data;
                return replyMap(0, QStringLiteral("Wallet info retrieved"),
                                Json{{"id", fromQString(w.id)},
                                     {"balance", w.balance},
                                     {"held_balance", w.clearing},
                                     {"clearing_balance", w.clearing},
                                     {"available_balance", w.available},
                                     {"next_available_at", timeOrNull(w.nextAvailableAt)},
                                     {"currency", fromQString(w.currency)},
                                     {"status", fromQString(w.status)}});
            }
            return replyMap(reply.code, withDefault(reply.message, "Failed to get wallet info"));
        });
    co_return co_await call;
}

QCoro::Task<Json> ApiServiceCalls::fetchWalletTransactions(ApiService &s)
{
    auto call = authorisedCall(
        s, QStringLiteral("Failed to get transactions: "), {.withoutToken = authenticationRequired},
        [](ApiService &s) { return WalletApi(s.client()).fetchWallet(); },
        [](ApiService &, const auto &reply) {
            if (reply.code == 0 && reply.data) {
                const Wallet &w = *reply.data;
                Json transactions = Json::array();
                for (const Json &t : w.transactions)
                    transactions.push_back(t);
                return replyMap(0, QStringLiteral("Transactions retrieved"),
                                Json{{"wallet_id", fromQString(w.walletId)},
                                     {"balance", w.balance},
                                     {"currency", fromQString(w.currency)},
                                     {"transactions", std::move(transactions)}});
            }
            return replyMap(reply.code, withDefault(reply.message, "Failed to get transactions"));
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
