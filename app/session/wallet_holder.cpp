// The account's wallet, referral code and statistics, commissions and downline.
#include "session/wallet_holder.h"

#include "session/account_common.h"

#include <algorithm>

#include "backend/api_result.h"
#include "backend/models/decoding.h"
#include "core/errors.h"
#include "core/log.h"
#include "session/api_provider_support.h"
#include "session/api_service.h"
#include "session/local_store.h"

namespace tv {

using namespace provider_support;

WalletHolder::WalletHolder(AccountCommon &owner) : m_owner(owner), m_service(owner.apiService())
{
    // The pieces' lambdas reach the fields through `this`. m_accountState is declared last in the
    // class and so is destroyed first, before the fields they use; keep it last when adding
    // members.
    m_accountState = AccountState::Registration(accountPieces());
    // The balance and the referral code are read from the user map too, and the code shows "..."
    // while busy.
    m_owner.followSession(this, [this] {
        // Both signals are needed, as balance() and referralCode() can each change with the user
        // map alone.
        emit walletChanged();
        emit referralChanged();
    });
    m_owner.followBusy(this, [this] { emit referralChanged(); });
}

LocalStore *WalletHolder::store() const { return m_owner.localStore(); }

// The 0 is the fallback for a map without a balance, so such a map overwrites the earlier figure.
// No signal is sent from here.
void WalletHolder::takeUserBalance(const Json &user) { m_balance = intOr(user, "balance", 0); }

// The wallet and referral figures belong to the account, so a sign-in as another account never
// sees the previous one's.
std::vector<AccountState::Piece> WalletHolder::accountPieces()
{
    using Piece = AccountState::Piece;
    const auto dump = [](const Json &json) { return json.dump(); };
    // A kept account read shows as the answer it gives when reused.
    const auto kept = [this]<typename T>(const char *name, std::optional<KeptReply<T>> WalletKept::*field) {
        // The reference is to the WalletKept object itself, which m_keep holds for the holder's
        // life. Calls in flight share that object, so a reset here empties the same slot they see.
        // Giving m_keep a new object would leave these lambdas with the old one.
        WalletKept &keep = *m_keep;
        return Piece{QString::fromLatin1(name), [&keep, field] { (keep.*field).reset(); },
                     [&keep, field] { return !(keep.*field); },
                     [&keep, field] { return (keep.*field) ? keptAnswer(*(keep.*field)).dump() : std::string("none"); }};
    };
    return {
        kept("kept referral code reply", &WalletKept::referralCode),
        kept("kept affiliate reply", &WalletKept::affiliate),
        kept("kept commission stats reply", &WalletKept::commissionStats),
        kept("kept commission history reply", &WalletKept::commissionHistory),
        Piece{QStringLiteral("wallet"),
              [this] {
                  // The reset and the emptiness test that follows must cover the same fields: one
                  // added to the wipe alone would go unchecked. The read counters
                  // m_walletReadsStarted and m_newestWalletRead are left out, so numbers noted
                  // before a wipe can still be compared after it.
                  m_walletTransactions.clear();
                  m_balance = m_clearingBalance = m_availableBalance = 0;
                  m_walletId.clear();
              },
              [this] {
                  return m_walletTransactions.empty() && m_balance == 0 && m_clearingBalance == 0 && m_availableBalance == 0
                      && m_walletId.isEmpty();
              },
              [this, dump] {
                  return std::to_string(m_availableBalance) + "/" + m_walletId.toStdString() + dump(walletTransactions());
              }},
        Piece{QStringLiteral("referrals and commissions"),
              [this] {
                  m_commissionHistory.clear();
                  m_referralCode.clear();
                  m_totalReferrals = m_activeReferrals = m_totalEarned = m_pendingRewards = m_referralsToNextTier = 0;
                  m_currentTier.clear();
                  m_nextTier.clear();
                  m_conversionRate = 0.0;
                  // The tier's empty value is 1, its initial value, not 0; the test below compares
                  // with 1 for the same reason.
                  m_referralTier = 1;
                  m_downline.reset();
                  m_commissionStats.reset();
                  m_referralStats.clear();
              },
              [this] {
                  return m_commissionHistory.empty() && m_referralCode.isEmpty() && m_totalReferrals == 0
                      && m_activeReferrals == 0 && m_totalEarned == 0 && m_pendingRewards == 0 && m_referralsToNextTier == 0
                      && m_currentTier.isEmpty() && m_nextTier.isEmpty() && m_conversionRate == 0.0 && m_referralTier == 1
                      && !m_downline && !m_commissionStats && m_referralStats.empty();
              },
              [this, dump] {
                  return m_referralCode.toStdString() + dump(downline()) + dump(commissionStats()) + dump(commissionHistory());
              }},
    };
}

// The referral code getter answers "..." while the holder is busy.
QString WalletHolder::referralCode() const
{
    // A loaded code wins over the one in the user map. The map is asked next, and only when
    // neither has a code does the busy state decide between "..." and an empty text.
    if (!m_referralCode.isEmpty())
        return m_referralCode;
    if (m_owner.user()) {
        if (auto code = textOf(*m_owner.user(), "referral_code"))
            return *code;
    }
    return m_owner.isLoading() ? QStringLiteral("...") : QString();
}

namespace {

// A stored copy is written from the models, so it reads back as one; one that does not is left
// for the fresh read to replace.
template <typename T, typename Read>
bool restored(T &field, Read read)
{
    // If `read` throws, the assignment never happens and the field keeps its value, so a stored
    // copy that fails to decode leaves no half-filled model. The false result also keeps the
    // loaders from announcing a change.
    try {
        field = read();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

template <typename T>
std::vector<T> modelList(const Json &maps)
{
    // One map whose fromJson throws abandons the whole list; through restored() the field then
    // stays as it was, without the rows decoded so far.
    std::vector<T> out;
    for (const Json &map : maps)
        out.push_back(T::fromJson(map));
    return out;
}

} // namespace

Json WalletHolder::walletTransactions() const
{
    Json out = Json::array();
    for (const Json &transaction : m_walletTransactions)
        out.push_back(transaction);
    return out;
}

// Without a model this is an empty object, not null, so readers can look up a key directly, as the
// two per-level counts do.
Json WalletHolder::downline() const { return m_downline ? m_downline->toJson() : Json::object(); }
Json WalletHolder::commissionStats() const { return m_commissionStats ? m_commissionStats->toJson() : Json::object(); }
Json WalletHolder::commissionHistory() const { return jsonArrayOf(m_commissionHistory); }

std::map<int, int> WalletHolder::downlineCountsByLevel() const
{
    std::map<int, int> counts;
    // downline() returns a new value on each call, so it is held here for as long as `it` points
    // into it.
    const Json shown = downline();
    const auto it = shown.find("downline");
    if (it == shown.end() || !it->is_array())
        return counts;
    for (std::size_t j = 0; j < it->size(); ++j) {
        const Json &level = (*it)[j];
        // Keys are positions from 0. Levels holding two members, none, and a null give {0: 2, 1:
        // 0, 2: 0}: a level that is not an array still gets its entry.
        counts[static_cast<int>(j)] = level.is_array() ? static_cast<int>(level.size()) : 0;
    }
    return counts;
}

std::map<int, int> WalletHolder::downlineJoinedThisMonth() const
{
    std::map<int, int> counts;
    const Json shown = downline();
    const auto it = shown.find("downline");
    if (it == shown.end() || !it->is_array())
        return counts;
    // The month is counted in UTC, not in the user's zone, and the start is taken once so that one
    // moment is used for all levels.
    const Instant start = startOfMonthUtc(Clock::instance().now());
    for (std::size_t j = 0; j < it->size(); ++j) {
        const Json &level = (*it)[j];
        int joined = 0;
        if (level.is_array()) {
            for (const auto &member : level) {
                if (!member.is_object())
                    continue;
                // A member without a text created_at, or with one that does not parse, is left out
                // of the count, but its level keeps its entry.
                const auto created = member.find("created_at");
                if (created == member.end() || !created->is_string())
                    continue;
                const auto at = parseServerTime(toQString(created->get<std::string>()));
                // "Not before" makes the start itself count: someone who joined at exactly 00:00
                // UTC on the first is in, and one second earlier is out.
                if (at && !(*at < start))
                    ++joined;
            }
        }
        counts[static_cast<int>(j)] = joined;
    }
    return counts;
}

// Both wallet reads live in memory only: nothing of them goes to the local store.
QCoro::Task<void> WalletHolder::walletCall(QPointer<WalletHolder> self)
{
    // The call is static and works through a QPointer because the holder can be destroyed during
    // either wait. `self` must be tested again after each co_await before a field is touched.
    if (!self)
        co_return;
    // The number is taken before the request is sent, so it gives the order of starting, not of
    // finishing.
    const std::uint64_t read = ++self->m_walletReadsStarted;
    auto info = WalletCalls::fetchWalletInfo(self->m_service);
    const auto balance = co_await info;
    if (!self)
        co_return;
    // A failed balance read leaves the earlier figures and newestWalletRead as they were, so a
    // reader of the counters does not take it for a success.
    if (balance.code == 0 && balance.data) {
        self->m_balance = balance.data->balance;
        self->m_clearingBalance = balance.data->clearing;
        self->m_availableBalance = balance.data->available;
        self->m_walletId = balance.data->id;
        // Overlapping reads may finish out of order. If read 2 returns first and read 1 after it,
        // max(2, 1) keeps 2; a plain assignment would move the counter back.
        self->m_newestWalletRead = std::max(self->m_newestWalletRead, read);
    }
    // Sent whether or not the balance came back: the two reads succeed or fail separately.
    auto transactions = WalletCalls::fetchWalletTransactions(self->m_service);
    const auto list = co_await transactions;
    if (!self)
        co_return;
    if (list.code == 0 && list.data) {
        // Cleared only once the new list is there, so a failed read leaves the earlier
        // transactions in place.
        self->m_walletTransactions.clear();
        // An entry that is not an object becomes an empty one, which keeps the count and the
        // positions of the reply.
        for (const Json &t : list.data->transactions)
            self->m_walletTransactions.push_back(t.is_object() ? t : Json::object());
    }
}

QCoro::Task<void> WalletHolder::loadWallet()
{
    // The lambda captures this pointer, not `this`. Once it is found alive after the wait, the
    // members can be used directly again.
    QPointer<WalletHolder> self(this);
    auto run = runApiCallWithLoading([self] { return walletCall(self); }, nullptr, m_owner.loadingOnly(), false);
    const auto result = co_await run;
    if (!self)
        co_return;
    // A dropped result is no failure to show, so it records no error. The busy state and
    // walletChanged are announced in all three cases.
    if (!result.isSuccess() && !result.isDropped())
        m_owner.recordError(QStringLiteral("Failed to load wallet data"));
    m_owner.announceBusy();
    emit walletChanged();
}

QCoro::Task<void> WalletHolder::referralCodeCall(QPointer<WalletHolder> self)
{
    if (!self)
        co_return;
    auto fetch = WalletCalls::getReferralCode(self->m_service, self->m_keep);
    const auto reply = co_await fetch;
    if (!self)
        co_return;
    // Must come before the fallback to the user map: the reply belongs to an account scope that
    // has ended, and falling through would fill in a code or report a failure for it.
    if (reply.scopeEnded)
        throw ScopeEnded();
    if (reply.code == 0 && reply.data) {
        self->m_referralCode = reply.data->code;
        self->m_referralTier = reply.data->tier;
        self->m_totalReferrals = reply.data->totalCount;
        self->m_totalEarned = reply.data->totalCommission;
        co_return;
    }
    // When the read fails, a code in the user map still makes the call succeed, but the tier and
    // totals keep their earlier values.
    if (self->m_owner.user()) {
        if (auto code = textOf(*self->m_owner.user(), "referral_code")) {
            self->m_referralCode = *code;
            co_return;
        }
    }
    // The reply's model refuses a missing figure: name it.
    for (const char *key : {"code", "tier", "total_count", "total_commission"}) {
        // A message ending in "API missing required field: tier" is thrown as "API missing: tier".
        // The match is on the end because the text may carry a prefix, such as the one keptRead
        // adds to a throw.
        if (reply.message.endsWith(QLatin1String("API missing required field: ") + QLatin1String(key)))
            throw Exception(std::string("API missing: ") + key);
    }
    throw Exception("Failed to load referral code");
}

QCoro::Task<void> WalletHolder::loadReferralCode()
{
    QPointer<WalletHolder> self(this);
    auto run = runApiCallWithLoading([self] { return referralCodeCall(self); }, nullptr, m_owner.loadingClearingError(), false);
    const auto result = co_await run;
    if (!self)
        co_return;
    // Reached when the call threw. A code in the user map is used without recording an error;
    // otherwise the failure's own text is recorded.
    if (!result.isSuccess() && !result.isDropped()) {
        const auto fallback = m_owner.user() ? textOf(*m_owner.user(), "referral_code") : std::nullopt;
        if (fallback)
            m_referralCode = *fallback;
        else
            m_owner.recordError(result.errorMessage());
    }
    m_owner.announceBusy();
    emit referralChanged();
}

void WalletHolder::applyReferralStats(const Json &stats)
{
    std::map<QString, QString> texts;
    // The new texts are gathered in a local map and moved in when complete, so a throw while
    // converting leaves the old map whole.
    for (auto it = stats.begin(); it != stats.end(); ++it)
        texts[toQString(it.key())] = anyText(it.value());
    m_referralStats = std::move(texts);
    // A key that gives no number leaves its field alone: stats holding only total_referrals = 12
    // set that field to 12 and keep the other figures as they were. The tier texts and the rate
    // below follow the same rule.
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

// `fetch` and `apply` are plain function pointers, so the lambdas given here cannot capture. They
// get the holder as an argument, after it has been found alive.
QCoro::Task<bool> WalletHolder::objectRead(QPointer<WalletHolder> self,
                                           QCoro::Task<ApiResponse<Downline>> (*fetch)(WalletHolder &),
                                           void (*apply)(WalletHolder &, const Downline &))
{
    if (!self)
        co_return false;
    // nullopt clears the error of an earlier load before the new read starts.
    self->m_owner.recordError(std::nullopt);
    auto read = fetch(*self);
    const auto reply = co_await read;
    if (!self)
        co_return false;
    // A failure only answers false: `apply` is not run, so neither the fields nor the stored copy
    // change.
    if (reply.code != 0 || !reply.data)
        co_return false;
    apply(*self, *reply.data);
    co_return true;
}

QCoro::Task<bool> WalletHolder::referralStatsCall(QPointer<WalletHolder> self)
{
    auto read = objectRead(
        self, [](WalletHolder &p) { return WalletCalls::getReferralStats(p.m_service, p.m_keep); },
        [](WalletHolder &p, const Downline &downline) {
            // The same map is applied and stored, so loadReferralStats can later feed the stored
            // copy through applyReferralStats just like a fresh reply.
            const Json data = downline.toJson();
            p.applyReferralStats(data);
            if (p.store())
                p.store()->saveReferralStats(data);
        });
    co_return co_await read;
}

QCoro::Task<void> WalletHolder::loadReferralStats()
{
    QPointer<WalletHolder> self(this);
    // The stored copy is shown only while nothing has been loaded, so it cannot replace newer
    // figures. The read below runs either way.
    if (store() && store()->cachedReferralStats() && m_referralStats.empty() && store()->cachedReferralStats()->is_object()) {
        try {
            applyReferralStats(*store()->cachedReferralStats());
        } catch (const std::exception &) {
        }
        emit referralChanged();
    }
    auto run = runApiCall([self] { return referralStatsCall(self); }, nullptr, false);
    const auto result = co_await run;
    // endLoad gets the result only if the holder outlived the wait, since m_owner is reached
    // through it.
    if (self) {
        m_owner.endLoad(result);
        emit referralChanged();
    }
}

QCoro::Task<bool> WalletHolder::commissionsCall(QPointer<WalletHolder> self, bool force)
{
    if (!self)
        co_return false;
    auto statsRead = WalletCalls::getCommissionStats(self->m_service, self->m_keep, force);
    const auto stats = co_await statsRead;
    if (!self)
        co_return false;
    // True if either read succeeded: stats failing and history arriving still gives true, and only
    // two failures give false. What did arrive is shown and stored, and the other part keeps its
    // earlier value.
    bool any = false;
    if (stats.code == 0 && stats.data) {
        self->m_commissionStats = *stats.data;
        if (self->store())
            self->store()->saveCommissionStats(stats.data->toJson());
        any = true;
    }
    auto historyRead = WalletCalls::getCommissionHistory(self->m_service, self->m_keep, force);
    const auto history = co_await historyRead;
    // The holder went during the second wait, but the statistics may already have been taken, so
    // `any` is answered rather than false.
    if (!self)
        co_return any;
    if (history.code == 0 && history.data) {
        self->m_commissionHistory = history.data->commissions;
        if (self->store())
            self->store()->saveCommissionHistory(jsonArrayOf(history.data->commissions));
        any = true;
    }
    co_return any;
}

QCoro::Task<void> WalletHolder::takeCommissionStats()
{
    QPointer<WalletHolder> self(this);
    // Not forced, so a recent kept answer serves. Unlike commissionsCall this writes no stored
    // copy, and a failure changes nothing and is not announced.
    auto read = WalletCalls::getCommissionStats(m_service, m_keep, false);
    const auto stats = co_await read;
    if (self && stats.code == 0 && stats.data) {
        self->m_commissionStats = *stats.data;
        emit self->referralChanged();
    }
}

QCoro::Task<void> WalletHolder::loadCommissions(bool force)
{
    QPointer<WalletHolder> self(this);
    // `force` works twice: it skips the stored copies here and, passed on to commissionsCall,
    // skips the reuse of kept replies.
    if (!force && store()) {
        // The conditions run left to right: the copy must exist, nothing may be loaded yet, and it
        // must be an object before it is decoded. The signal follows only if decoding worked.
        if (store()->cachedCommissionStats() && !m_commissionStats && store()->cachedCommissionStats()->is_object()
            && restored(m_commissionStats, [this] { return CommissionStats::fromJson(*store()->cachedCommissionStats()); }))
            emit referralChanged();
        // An empty stored list counts as no copy. restored() runs its lambda at once, before any
        // wait, so capturing `history` by reference is enough.
        const auto &history = store()->cachedCommissionHistory();
        if (history && !history->empty() && m_commissionHistory.empty()
            && restored(m_commissionHistory, [&history] { return modelList<Commission>(mapsOf(*history)); }))
            emit referralChanged();
    }
    auto run = runApiCall([self, force] { return commissionsCall(self, force); }, nullptr, false);
    const auto result = co_await run;
    if (self) {
        m_owner.endLoad(result);
        emit referralChanged();
    }
}

QCoro::Task<bool> WalletHolder::downlineCall(QPointer<WalletHolder> self)
{
    auto read = objectRead(
        self, [](WalletHolder &p) { return WalletCalls::fetchDownline(p.m_service, p.m_keep, p.m_referralTier); },
        [](WalletHolder &p, const Downline &downline) {
            p.m_downline = downline;
            // The store is looked up again when the reply comes and may be null; the model is then
            // kept in memory only.
            if (p.store())
                p.store()->saveDownline(downline.toJson());
        });
    co_return co_await read;
}

QCoro::Task<void> WalletHolder::loadDownline()
{
    QPointer<WalletHolder> self(this);
    // As with the other loaders, the stored downline fills the wait only while none is loaded; the
    // fresh one replaces it when the read succeeds.
    if (store() && store()->cachedDownline() && !m_downline && store()->cachedDownline()->is_object()
        && restored(m_downline, [this] { return Downline::fromJson(*store()->cachedDownline()); }))
        emit referralChanged();
    auto run = runApiCall([self] { return downlineCall(self); }, nullptr, false);
    const auto result = co_await run;
    if (self) {
        m_owner.endLoad(result);
        emit referralChanged();
    }
}

} // namespace tv
