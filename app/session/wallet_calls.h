#pragma once
// The wallet area's account calls: each reloads the session where needed, sends one endpoint
// routine and answers its typed reply: the code (0 = success), its text and, where it carried one,
// its model; none fails to its caller. A reply whose account scope a sign-in or sign-out ended
// while it ran says so (scopeEnded): it belonged to the account before and is dropped. The four
// referral and commission reads keep their last good answer in the area's WalletKept and reuse
// it for a while.
#include <cstdint>
#include <memory>
#include <optional>

#include <QString>

#include "backend/api_response.h"
#include "backend/models/commission.h"
#include "backend/models/referral.h"
#include "backend/models/wallet.h"
#include "session/kept_reply.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiService;

// The last good answers of the kept reads; they belong to the account.
struct WalletKept {
    std::optional<KeptReply<ReferralCode>> referralCode;
    std::optional<KeptReply<Downline>> affiliate;
    std::optional<KeptReply<CommissionStats>> commissionStats;
    std::optional<KeptReply<CommissionHistory>> commissionHistory;
};

// The calls share the kept answers with their holder, so a holder that goes while one waits
// leaves it nothing freed to write to.
using WalletKeep = std::shared_ptr<WalletKept>;

struct WalletCalls {
    // The kept reads, as the server answered them (a reuse answers exactly as the first did).
    static QCoro::Task<ApiResponse<Downline>> fetchAffiliate(ApiService &s, WalletKeep keep,
                                                             std::optional<std::int64_t> depth = std::nullopt);
    static QCoro::Task<ApiResponse<ReferralCode>> fetchReferralCode(ApiService &s, WalletKeep keep);
    static QCoro::Task<ApiResponse<CommissionStats>> fetchCommissionStats(ApiService &s, WalletKeep keep, bool force = false);
    static QCoro::Task<ApiResponse<CommissionHistory>> fetchCommissionHistory(ApiService &s, WalletKeep keep, bool force = false);
    // The same with the holder's own texts.
    static QCoro::Task<ApiResponse<Downline>> getReferralStats(ApiService &s, WalletKeep keep);
    static QCoro::Task<ApiResponse<Downline>> fetchDownline(ApiService &s, WalletKeep keep, std::int64_t depth);
    static QCoro::Task<ApiResponse<ReferralCode>> getReferralCode(ApiService &s, WalletKeep keep);
    static QCoro::Task<ApiResponse<CommissionStats>> getCommissionStats(ApiService &s, WalletKeep keep, bool force = false);
    static QCoro::Task<ApiResponse<CommissionHistory>> getCommissionHistory(ApiService &s, WalletKeep keep, bool force = false);
    // The wallet lives in memory only: nothing of these is kept.
    static QCoro::Task<ApiResponse<WalletBalance>> fetchWalletInfo(ApiService &s);
    static QCoro::Task<ApiResponse<Wallet>> fetchWalletTransactions(ApiService &s);
};

} // namespace tv
