// The account holder's wallet, referral code and statistics, commissions and downline.
#include "session/api_provider.h"

#include <algorithm>

#include "backend/api_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_provider_calls.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/local_store.h"

namespace tv {

using namespace provider_support;

// Both wallet reads live in memory only: nothing of them goes to the local store.
QCoro::Task<void> ApiProvider::walletCall(QPointer<ApiProvider> self)
{
    if (!self)
        co_return;
    // Numbered when the read starts, not when it ends, so that overlapping reads can be ranked by
    // age.
    const std::uint64_t read = ++self->m_walletReadsStarted;
    auto info = ApiServiceCalls::fetchWalletInfo(self->m_service);
    const Json infoReply = co_await info;
    if (!self)
        co_return;
    // Figures the reply leaves out become 0 and a missing id becomes empty; nothing of the
    // previous read is kept for them. A refused reply changes none of these members.
    if (const Json *data = dataOf(infoReply); codeOf(infoReply) == 0 && data) {
        self->m_balance = intOr(*data, "balance", 0);
        self->m_clearingBalance = intOr(*data, "clearing_balance", 0);
        self->m_availableBalance = intOr(*data, "available_balance", 0);
        self->m_walletId = textOf(*data, "id").value_or(QString());
        // The maximum keeps the number from going back: if read 2 finishes before read 1, it stays
        // 2 when read 1 arrives.
        self->m_newestWalletRead = std::max(self->m_newestWalletRead, read);
    }
    // Asked for whether or not the balances arrived, so one refused reply does not cost the other
    // half.
    auto transactions = ApiServiceCalls::fetchWalletTransactions(self->m_service);
    const Json listReply = co_await transactions;
    if (!self)
        co_return;
    // A refused reply keeps the transactions shown so far, while an accepted one without the
    // member empties them.
    if (const Json *data = dataOf(listReply); codeOf(listReply) == 0 && data && data->is_object())
        self->m_walletTransactions = mapsOf(data->value("transactions", Json::array()));
}

// walletCall() ignores refused replies silently, so the message below appears only when the runner
// itself reports a failure. A dropped result stays without a message. Listeners are notified in
// either case, since part of the wallet may have been updated.
QCoro::Task<void> ApiProvider::loadWallet()
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCallWithLoading([self] { return walletCall(self); }, nullptr, loadingOnly(), false);
    const auto result = co_await run;
    if (!self)
        co_return;
    if (!result.isSuccess() && !result.isDropped())
        m_errorMessage = QStringLiteral("Failed to load wallet data");
    notify(Busy | Wallet);
}

// Reports failure by throwing, which the runner in loadReferralCode() turns into a failed result.
// A complete reply sets all four figures; a refused one falls back to the code in the user map.
QCoro::Task<void> ApiProvider::referralCodeCall(QPointer<ApiProvider> self)
{
    if (!self)
        co_return;
    auto fetch = ApiServiceCalls::getReferralCode(self->m_service);
    const Json reply = co_await fetch;
    if (!self)
        co_return;
    endIfScopeEnded(reply);
    const Json *data = dataOf(reply);
    if (codeOf(reply) == 0 && data && data->is_object()) {
        // All four members must be present and not null; zero is a valid figure. A reply without
        // "tier" throws "API missing: tier".
        for (const char *key : {"code", "tier", "total_count", "total_commission"}) {
            if (!data->contains(key) || (*data)[key].is_null())
                throw Exception(std::string("API missing: ") + key);
        }
        // All four are read into locals before a member is assigned, so a reader that throws
        // leaves the earlier figures untouched.
        const auto code = jsonString(*data, "code");
        const auto tier = jsonInt64(*data, "tier");
        const auto count = jsonInt64(*data, "total_count");
        const auto earned = jsonInt64(*data, "total_commission");
        self->m_referralCode = toQString(code.value_or(std::string()));
        self->m_referralTier = tier.value_or(1);
        self->m_totalReferrals = count.value_or(0);
        self->m_totalEarned = earned.value_or(0);
        co_return;
    }
    // The user map supplies the code alone; tier, count and commission keep their values, and the
    // load counts as successful.
    if (self->m_user) {
        if (auto code = textOf(*self->m_user, "referral_code")) {
            self->m_referralCode = *code;
            co_return;
        }
    }
    // The reply's model refuses a missing figure before the checks above see it: name it the same.
    const QString message = messageOf(reply).value_or(QString());
    // Compares the end of the message, so any text in front of it is allowed: "Decoding: API
    // missing required field: tier" also becomes "API missing: tier".
    for (const char *key : {"code", "tier", "total_count", "total_commission"}) {
        if (message.endsWith(QLatin1String("API missing required field: ") + QLatin1String(key)))
            throw Exception(std::string("API missing: ") + key);
    }
    throw Exception("Failed to load referral code");
}

QCoro::Task<void> ApiProvider::loadReferralCode()
{
    QPointer<ApiProvider> self(this);
    auto run = runApiCallWithLoading([self] { return referralCodeCall(self); }, nullptr, loadingClearingError(), false);
    const auto result = co_await run;
    if (!self)
        co_return;
    if (!result.isSuccess() && !result.isDropped()) {
        // An accepted reply with a missing figure throws before referralCodeCall() reaches its own
        // fallback, so the user map is tried here as well. The error is shown only when that has
        // no code either.
        const auto fallback = m_user ? textOf(*m_user, "referral_code") : std::nullopt;
        if (fallback)
            m_referralCode = *fallback;
        else
            m_errorMessage = result.errorMessage();
    }
    notify(Busy | Referral);
}

// Keeps the figures twice. The text map is replaced as a whole, while a typed field changes only
// when its member is present. With {"total_earned": 250} the map has one entry and m_totalEarned
// is 250, but m_activeReferrals keeps its old value.
void ApiProvider::applyReferralStats(const Json &stats)
{
    std::map<QString, QString> texts;
    for (auto it = stats.begin(); it != stats.end(); ++it)
        texts[toQString(it.key())] = anyText(it.value());
    m_referralStats = std::move(texts);
    const auto count = [&stats](const char *key, std::int64_t &field) {
        if (auto v = jsonInt64(stats, key))
            field = *v;
    };
    count("total_referrals", m_totalReferrals);
    count("active_referrals", m_activeReferrals);
    count("total_earned", m_totalEarned);
    count("pending_rewards", m_pendingRewards);
    count("referrals_to_next_tier", m_referralsToNextTier);
    if (auto v = jsonString(stats, "current_tier"))
        m_currentTier = toQString(*v);
    if (auto v = jsonString(stats, "next_tier"))
        m_nextTier = toQString(*v);
    if (auto v = jsonDouble(stats, "conversion_rate"))
        m_conversionRate = *v;
}

// Common body of the reads that expect one object. The two steps are plain function pointers, so
// they cannot capture and receive the holder as an argument. `apply` runs only for code 0 with an
// object as data; otherwise the result is false and the shown data stays.
QCoro::Task<bool> ApiProvider::objectRead(QPointer<ApiProvider> self, QCoro::Task<Json> (*fetch)(ApiProvider &),
                                          void (*apply)(ApiProvider &, const Json &))
{
    if (!self)
        co_return false;
    self->m_errorMessage.reset();
    auto read = fetch(*self);
    const Json reply = co_await read;
    if (!self)
        co_return false;
    const Json *data = dataOf(reply);
    if (codeOf(reply) != 0 || !data || !data->is_object())
        co_return false;
    apply(*self, *data);
    co_return true;
}

QCoro::Task<bool> ApiProvider::referralStatsCall(QPointer<ApiProvider> self)
{
    auto read = objectRead(
        self, [](ApiProvider &p) { return ApiServiceCalls::getReferralStats(p.m_service); },
        [](ApiProvider &p, const Json &data) {
            // Applied before it is saved: if applying throws, the unreadable figures do not reach
            // the store.
            p.applyReferralStats(data);
            if (p.m_store)
                p.m_store->saveReferralStats(data);
        });
    co_return co_await read;
}

QCoro::Task<void> ApiProvider::loadReferralStats()
{
    QPointer<ApiProvider> self(this);
    // The stored copy fills the view only while nothing is in memory, so it cannot replace fresher
    // figures. The server is asked afterwards in any case.
    if (m_store && m_store->cachedReferralStats() && m_referralStats.empty() && m_store->cachedReferralStats()->is_object()) {
        // A stored copy that cannot be applied is passed over, because the read below brings new
        // figures.
        try {
            applyReferralStats(*m_store->cachedReferralStats());
        } catch (const std::exception &) {
        }
        notify(Referral);
    }
    auto run = runApiCall([self] { return referralStatsCall(self); }, nullptr, false);
    const auto result = co_await run;
    if (self)
        endLoad(result, Busy | Referral);
}

// Reads statistics and history one after the other and stores each as it arrives. The result is
// true when at least one of them succeeded, so a refused history does not hide new statistics.
QCoro::Task<bool> ApiProvider::commissionsCall(QPointer<ApiProvider> self, bool force)
{
    if (!self)
        co_return false;
    auto statsRead = ApiServiceCalls::getCommissionStats(self->m_service, force);
    const Json stats = co_await statsRead;
    if (!self)
        co_return false;
    bool any = false;
    if (const Json *data = dataOf(stats); codeOf(stats) == 0 && data && data->is_object()) {
        self->m_commissionStats = *data;
        if (self->m_store)
            self->m_store->saveCommissionStats(*data);
        any = true;
    }
    auto historyRead = ApiServiceCalls::getCommissionHistory(self->m_service, force);
    const Json history = co_await historyRead;
    // Returns what the first read achieved, as its figures have already been taken over and saved.
    if (!self)
        co_return any;
    if (const Json *data = dataOf(history); codeOf(history) == 0 && data && data->is_object()) {
        self->m_commissionHistory = mapsOf(data->value("commissions", Json::array()));
        if (self->m_store)
            self->m_store->saveCommissionHistory(self->m_commissionHistory);
        any = true;
    }
    co_return any;
}

QCoro::Task<void> ApiProvider::loadCommissions(bool force)
{
    QPointer<ApiProvider> self(this);
    // A forced load skips the stored copies and passes the flag on to both service calls.
    if (!force && m_store) {
        if (m_store->cachedCommissionStats() && m_commissionStats.empty() && m_store->cachedCommissionStats()->is_object()) {
            m_commissionStats = *m_store->cachedCommissionStats();
            notify(Referral);
        }
        const auto &history = m_store->cachedCommissionHistory();
        // An empty stored history is not worth a notification: the view would look the same.
        if (history && !history->empty() && m_commissionHistory.empty()) {
            m_commissionHistory = mapsOf(*history);
            notify(Referral);
        }
    }
    auto run = runApiCall([self, force] { return commissionsCall(self, force); }, nullptr, false);
    const auto result = co_await run;
    if (self)
        endLoad(result, Busy | Referral);
}

// The tier is read when the request is made. It comes from referralCodeCall(), so a downline
// loaded before that uses the tier the holder has at that moment.
QCoro::Task<bool> ApiProvider::downlineCall(QPointer<ApiProvider> self)
{
    auto read = objectRead(
        self, [](ApiProvider &p) { return ApiServiceCalls::fetchDownline(p.m_service, p.m_referralTier); },
        [](ApiProvider &p, const Json &data) {
            p.m_downline = data;
            if (p.m_store)
                p.m_store->saveDownline(data);
        });
    co_return co_await read;
}

QCoro::Task<void> ApiProvider::loadDownline()
{
    QPointer<ApiProvider> self(this);
    // The stored downline bridges the wait for the server, and only when none is in memory yet.
    if (m_store && m_store->cachedDownline() && m_downline.empty() && m_store->cachedDownline()->is_object()) {
        m_downline = *m_store->cachedDownline();
        notify(Referral);
    }
    auto run = runApiCall([self] { return downlineCall(self); }, nullptr, false);
    const auto result = co_await run;
    if (self)
        endLoad(result, Busy | Referral);
}

} // namespace tv
