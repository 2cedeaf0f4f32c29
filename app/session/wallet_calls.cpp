// The wallet area's account calls.
#include "session/wallet_calls.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "session/api_service.h"
#include "session/authorised_call.h"

namespace tv {

namespace {

Json authenticationRequired(ApiService &) { return replyMap(401, QStringLiteral("Authentication required")); }

// The envelope answers with its code and text; the model it answered with travels beside it.
template <typename T>
WalletReply<T> typedAnswer(const Json &answer, std::optional<T> data)
{
    WalletReply<T> out;
    out.code = answer.value("code", std::int64_t(500));
    const auto message = answer.find("message");
    if (message != answer.end() && message->is_string())
        out.message = toQString(message->get<std::string>());
    out.scopeEnded = answer.value("session_changed", false);
    out.data = std::move(data);
    return out;
}

// The shared rule of the four kept account reads: reuse within the window, the kept data on a
// rate limit or a thrown request. The slot is touched only while the service lives.
template <typename T, typename Send>
QCoro::Task<WalletReply<T>> keptRead(ApiService &s, WalletKeep keep, std::optional<KeptReply<T>> WalletKept::*slot, bool bypass,
                                     QString thrownText, Send send)
{
    std::optional<KeptReply<T>> *kept = &((*keep).*slot);
    auto carried = std::make_shared<std::optional<T>>();
    auto call = authorisedCall(s, thrownText,
                               {.thrown = CallRules::Thrown::answeredFromSend,
                                // Kept data within the window answers before the token is asked for.
                                .answerFirst = [kept, bypass, carried](ApiService &s) -> std::optional<Json> {
                                    if (!bypass && *kept && s.fetchedRecently()) {
                                        *carried = (*kept)->data;
                                        return replyMap(0, (*kept)->message);
                                    }
                                    if (!s.token())
                                        return replyMap(401, QStringLiteral("Authentication required"));
                                    return std::nullopt;
                                },
                                .onThrow =
                                    [kept, thrownText, carried](ApiService *alive, const std::exception &e) {
                                        const QString text = thrownText + QString::fromUtf8(e.what());
                                        if (!alive)
                                            return goneAnswer(thrownText);
                                        if (*kept) {
                                            *carried = (*kept)->data;
                                            return replyMap(500, text + QStringLiteral(". Using cached data."));
                                        }
                                        return replyMap(500, text);
                                    }},
                               std::move(send), [kept, carried](ApiService &s, const ApiResponse<T> &reply) {
                                   if (reply.isRateLimited() && *kept) {
                                       *carried = (*kept)->data;
                                       return replyMap(429, QStringLiteral("Rate limit exceeded. Using cached data."));
                                   }
                                   *carried = reply.data;
                                   if (reply.code != 0)
                                       return replyMap(reply.code, reply.message);
                                   *kept = KeptReply<T>{reply.data, reply.message};
                                   s.markFetched();
                                   return replyMap(0, reply.message);
                               });
    const Json answer = co_await call;
    co_return typedAnswer(answer, std::move(*carried));
}

// A kept read under the holder's own texts: its success text, or its failure without the data.
template <typename T>
WalletReply<T> relabelled(WalletReply<T> read, const char *successText, const char *failureText)
{
    if (read.scopeEnded)
        return read;
    if (read.code == 0) {
        read.message = QString::fromUtf8(successText);
        return read;
    }
    if (read.message.isEmpty())
        read.message = QString::fromUtf8(failureText);
    read.data.reset();
    return read;
}

// One plain read: the model of a success, the server's text (or `failureText`) otherwise.
template <typename T, typename Send>
QCoro::Task<WalletReply<T>> plainRead(ApiService &s, QString thrownText, const char *successText, const char *failureText,
                                      Send send)
{
    auto carried = std::make_shared<std::optional<T>>();
    auto call = authorisedCall(s, thrownText, {.withoutToken = authenticationRequired}, std::move(send),
                               [carried, successText, failureText](ApiService &, const ApiResponse<T> &reply) {
                                   if (reply.code == 0 && reply.data) {
                                       *carried = reply.data;
                                       return replyMap(0, QString::fromUtf8(successText));
                                   }
                                   return replyMap(reply.code, withDefault(reply.message, failureText));
                               });
    const Json answer = co_await call;
    co_return typedAnswer(answer, std::move(*carried));
}

} // namespace

QCoro::Task<WalletReply<Downline>> WalletCalls::fetchAffiliate(ApiService &s, WalletKeep keep, std::optional<std::int64_t> depth)
{
    auto read = keptRead(s, std::move(keep), &WalletKept::affiliate, depth.has_value(),
                         QStringLiteral("Failed to fetch affiliate downline: "),
                         [depth](ApiService &s) { return AffiliateApi(s.client()).fetchDownline(depth); });
    co_return co_await read;
}

QCoro::Task<WalletReply<ReferralCode>> WalletCalls::fetchReferralCode(ApiService &s, WalletKeep keep)
{
    auto read = keptRead(s, std::move(keep), &WalletKept::referralCode, false, QStringLiteral("Failed to fetch affiliate info: "),
                         [](ApiService &s) { return AffiliateApi(s.client()).fetchReferralCode(); });
    co_return co_await read;
}

QCoro::Task<WalletReply<CommissionStats>> WalletCalls::fetchCommissionStats(ApiService &s, WalletKeep keep, bool force)
{
    auto read =
        keptRead(s, std::move(keep), &WalletKept::commissionStats, force, QStringLiteral("Failed to fetch commission stats: "),
                 [](ApiService &s) { return CommissionApi(s.client()).fetchStats(); });
    co_return co_await read;
}

QCoro::Task<WalletReply<CommissionHistory>> WalletCalls::fetchCommissionHistory(ApiService &s, WalletKeep keep, bool force)
{
    auto read = keptRead(s, std::move(keep), &WalletKept::commissionHistory, force,
                         QStringLiteral("Failed to fetch commission history: "),
                         [](ApiService &s) { return CommissionApi(s.client()).fetchHistory(); });
    co_return co_await read;
}

QCoro::Task<WalletReply<Downline>> WalletCalls::getReferralStats(ApiService &s, WalletKeep keep)
{
    auto read = fetchAffiliate(s, std::move(keep));
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Referral stats retrieved", "Failed to get referral stats");
}

QCoro::Task<WalletReply<Downline>> WalletCalls::fetchDownline(ApiService &s, WalletKeep keep, std::int64_t depth)
{
    auto read = fetchAffiliate(s, std::move(keep), depth);
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Downline data retrieved", "Failed to get downline data");
}

QCoro::Task<WalletReply<ReferralCode>> WalletCalls::getReferralCode(ApiService &s, WalletKeep keep)
{
    auto read = fetchReferralCode(s, std::move(keep));
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Referral code retrieved", "Failed to get referral code");
}

QCoro::Task<WalletReply<CommissionStats>> WalletCalls::getCommissionStats(ApiService &s, WalletKeep keep, bool force)
{
    auto read = fetchCommissionStats(s, std::move(keep), force);
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Commission stats retrieved", "Failed to get commission stats");
}

QCoro::Task<WalletReply<CommissionHistory>> WalletCalls::getCommissionHistory(ApiService &s, WalletKeep keep, bool force)
{
    auto read = fetchCommissionHistory(s, std::move(keep), force);
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Commission history retrieved", "Failed to get commission history");
}

QCoro::Task<WalletReply<WalletBalance>> WalletCalls::fetchWalletInfo(ApiService &s)
{
    auto read =
        plainRead<WalletBalance>(s, QStringLiteral("Failed to get wallet info: "), "Wallet info retrieved",
                                 "Failed to get wallet info", [](ApiService &s) { return WalletApi(s.client()).fetchBalance(); });
    co_return co_await read;
}

QCoro::Task<WalletReply<Wallet>> WalletCalls::fetchWalletTransactions(ApiService &s)
{
    auto read =
        plainRead<Wallet>(s, QStringLiteral("Failed to get transactions: "), "Transactions retrieved",
                          "Failed to get transactions", [](ApiService &s) { return WalletApi(s.client()).fetchWallet(); });
    co_return co_await read;
}

} // namespace tv
