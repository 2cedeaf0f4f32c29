// The wallet area's account calls.
#include "session/wallet_calls.h"

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "session/api_service.h"
#include "session/authorised_call.h"

namespace tv {

namespace {

// The shared rule of the four kept account reads: reuse within the window, the kept data on a
// rate limit or a thrown request. The slot is touched only while the service lives.
template <typename T, typename Send>
QCoro::Task<ApiResponse<T>> keptRead(ApiService &s, WalletKeep keep, std::optional<KeptReply<T>> WalletKept::*slot, bool bypass,
                                     QString thrownText, Send send)
{
    // Points into the WalletKept that `keep` owns. `keep` is a by-value parameter, so this
    // coroutine's frame holds its share until the call has finished; the lambdas below carry only
    // the raw pointer and rely on that. Taking `keep` by reference would break it.
    std::optional<KeptReply<T>> *kept = &((*keep).*slot);
    auto call = authorisedCall<T>(
        s, thrownText,
        {.thrown = CallSteps::Thrown::answeredFromSend,
         // Kept data within the window answers before the token is asked for.
         .answerFirst = [kept, bypass](ApiService &s) -> std::optional<ApiResponse<T>> {
             // Reuse needs all three: no bypass, a filled slot and a recent fetch. The answer has
             // code 0 and the first reply's message and data, and nothing is sent. With `bypass`
             // true even a fresh slot is passed over.
             if (!bypass && *kept && s.fetchedRecently())
                 return callAnswer<T>(0, (*kept)->message, (*kept)->data);
             // Tested after the slot, so a kept answer can still be given when there is no token.
             if (!s.token())
                 return authenticationRequired<T>(s);
             // No early answer, so the request goes out.
             return std::nullopt;
         },
         .onThrow =
             [kept, thrownText](ApiService *alive, const std::exception &e) {
                 // The prefix already ends in ": ", so a throw saying "timeout" in the stats read
                 // gives "Failed to fetch commission stats: timeout".
                 const QString text = thrownText + QString::fromUtf8(e.what());
                 if (!alive)
                     return goneAnswer<T>(thrownText);
                 // The code stays 500 although data is attached, so a caller that tests for code 0
                 // still sees a failure.
                 if (*kept)
                     return callAnswer<T>(500, text + QStringLiteral(". Using cached data."), (*kept)->data);
                 return callAnswer<T>(500, text);
             }},
        std::move(send), [kept](ApiService &s, const ApiResponse<T> &reply) {
            // Without kept data a rate-limited reply falls through to the next test and keeps its
            // own code and text. Neither way is the slot rewritten or the fetch marked.
            if (reply.isRateLimited() && *kept)
                return callAnswer<T>(429, QStringLiteral("Rate limit exceeded. Using cached data."), (*kept)->data);
            // A failure returns before the slot is written, so the last good answer stays there
            // for a later rate limit or throw.
            if (reply.code != 0)
                return callAnswer<T>(reply.code, reply.message, reply.data);
            *kept = KeptReply<T>{reply.data, reply.message};
            // Marked only after a success, so a failed read does not start the reuse window. The
            // slot above holds the server's own message; the holder's texts are put on later, on a
            // copy.
            s.markFetched();
            return callAnswer<T>(0, reply.message, reply.data);
        });
    co_return co_await call;
}

// A kept read under the holder's own texts: its success text, or its failure without the data.
template <typename T>
ApiResponse<T> relabelled(ApiResponse<T> read, const char *successText, const char *failureText)
{
    // Passed on untouched, so the caller still sees the flag and the text; referralCodeCall tests
    // scopeEnded before it looks at the code.
    if (read.scopeEnded)
        return read;
    // On success the holder's text replaces whatever the server said, and the data is left as it
    // came.
    if (read.code == 0) {
        read.message = QString::fromUtf8(successText);
        return read;
    }
    // The server's text, or the one built from a throw, wins; failureText only fills an empty
    // message.
    if (read.message.isEmpty())
        read.message = QString::fromUtf8(failureText);
    // This also removes the kept data that keptRead attaches to a 429 or 500. The get... calls and
    // fetchDownline therefore hand over data only with code 0, while the plain fetch... calls can
    // return old data beside a failure code.
    read.data.reset();
    return read;
}

// One plain read: the model of a success, the server's text (or `failureText`) otherwise.
template <typename T, typename Send>
QCoro::Task<ApiResponse<T>> plainRead(ApiService &s, QString thrownText, const char *successText, const char *failureText,
                                      Send send)
{
    // Unlike keptRead there is no answerFirst step and no slot, so a missing token is answered
    // through withoutToken and a reply is not stored.
    auto call = authorisedCall<T>(s, thrownText, {.withoutToken = authenticationRequired<T>}, std::move(send),
                                  [successText, failureText](ApiService &, const ApiResponse<T> &reply) {
                                      // Success needs the model as well as code 0.
                                      if (reply.code == 0 && reply.data)
                                          return callAnswer<T>(0, QString::fromUtf8(successText), reply.data);
                                      // A reply with code 0 but no model also ends here and keeps
                                      // its 0, so callers must test `data` too, as walletCall
                                      // does.
                                      return callAnswer<T>(reply.code, withDefault(reply.message, failureText));
                                  });
    co_return co_await call;
}

} // namespace

QCoro::Task<ApiResponse<Downline>> WalletCalls::fetchAffiliate(ApiService &s, WalletKeep keep, std::optional<std::int64_t> depth)
{
    // A given depth sets the bypass, so such a read goes to the server even within the window;
    // without a depth the kept answer may be reused.
    auto read = keptRead(s, std::move(keep), &WalletKept::affiliate, depth.has_value(),
                         QStringLiteral("Failed to fetch affiliate downline: "),
                         [depth](ApiService &s) { return AffiliateApi(s.client()).fetchDownline(depth); });
    co_return co_await read;
}

QCoro::Task<ApiResponse<ReferralCode>> WalletCalls::fetchReferralCode(ApiService &s, WalletKeep keep)
{
    // There is no force flag here: within the window a filled slot is reused.
    auto read = keptRead(s, std::move(keep), &WalletKept::referralCode, false, QStringLiteral("Failed to fetch affiliate info: "),
                         [](ApiService &s) { return AffiliateApi(s.client()).fetchReferralCode(); });
    co_return co_await read;
}

QCoro::Task<ApiResponse<CommissionStats>> WalletCalls::fetchCommissionStats(ApiService &s, WalletKeep keep, bool force)
{
    // `force` becomes the bypass: it skips the reuse but not the fallback, so a forced read that
    // hits the rate limit still gets the kept data with code 429.
    auto read =
        keptRead(s, std::move(keep), &WalletKept::commissionStats, force, QStringLiteral("Failed to fetch commission stats: "),
                 [](ApiService &s) { return CommissionApi(s.client()).fetchStats(); });
    co_return co_await read;
}

QCoro::Task<ApiResponse<CommissionHistory>> WalletCalls::fetchCommissionHistory(ApiService &s, WalletKeep keep, bool force)
{
    auto read = keptRead(s, std::move(keep), &WalletKept::commissionHistory, force,
                         QStringLiteral("Failed to fetch commission history: "),
                         [](ApiService &s) { return CommissionApi(s.client()).fetchHistory(); });
    co_return co_await read;
}

QCoro::Task<ApiResponse<Downline>> WalletCalls::getReferralStats(ApiService &s, WalletKeep keep)
{
    // No depth is passed, so this read may be answered from the slot.
    auto read = fetchAffiliate(s, std::move(keep));
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Referral stats retrieved", "Failed to get referral stats");
}

QCoro::Task<ApiResponse<Downline>> WalletCalls::fetchDownline(ApiService &s, WalletKeep keep, std::int64_t depth)
{
    // The depth is always set here, so this read does not take the reuse path.
    auto read = fetchAffiliate(s, std::move(keep), depth);
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Downline data retrieved", "Failed to get downline data");
}

QCoro::Task<ApiResponse<ReferralCode>> WalletCalls::getReferralCode(ApiService &s, WalletKeep keep)
{
    auto read = fetchReferralCode(s, std::move(keep));
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Referral code retrieved", "Failed to get referral code");
}

QCoro::Task<ApiResponse<CommissionStats>> WalletCalls::getCommissionStats(ApiService &s, WalletKeep keep, bool force)
{
    auto read = fetchCommissionStats(s, std::move(keep), force);
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Commission stats retrieved", "Failed to get commission stats");
}

QCoro::Task<ApiResponse<CommissionHistory>> WalletCalls::getCommissionHistory(ApiService &s, WalletKeep keep, bool force)
{
    auto read = fetchCommissionHistory(s, std::move(keep), force);
    auto reply = co_await read;
    co_return relabelled(std::move(reply), "Commission history retrieved", "Failed to get commission history");
}

QCoro::Task<ApiResponse<WalletBalance>> WalletCalls::fetchWalletInfo(ApiService &s)
{
    auto read =
        plainRead<WalletBalance>(s, QStringLiteral("Failed to get wallet info: "), "Wallet info retrieved",
                                 "Failed to get wallet info", [](ApiService &s) { return WalletApi(s.client()).fetchBalance(); });
    co_return co_await read;
}

QCoro::Task<ApiResponse<Wallet>> WalletCalls::fetchWalletTransactions(ApiService &s)
{
    auto read =
        plainRead<Wallet>(s, QStringLiteral("Failed to get transactions: "), "Transactions retrieved",
                          "Failed to get transactions", [](ApiService &s) { return WalletApi(s.client()).fetchWallet(); });
    co_return co_await read;
}

} // namespace tv
