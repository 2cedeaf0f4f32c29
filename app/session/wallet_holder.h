#pragma once
// The account's wallet, referral code and statistics, commissions and downline, for the account
// holder that owns them. The wallet lives in memory only; the referral figures keep a stored copy.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "backend/models/commission.h"
#include "backend/models/referral.h"
#include "core/json.h"
#include "session/account_state.h"
#include "session/wallet_calls.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class AccountCommon;
class ApiService;
class LocalStore;

class WalletHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account holder makes it")

public:
    explicit WalletHolder(AccountCommon &owner);

    QCoro::Task<void> loadWallet();
    QCoro::Task<void> loadReferralCode();
    QCoro::Task<void> loadReferralStats();
    QCoro::Task<void> loadCommissions(bool force = false);
    QCoro::Task<void> loadDownline();
    // The user map's balance, as a new user map comes (the session's announcement follows).
    void takeUserBalance(const Json &user);
    // The commission statistics another area's load asks for (reused within the window),
    // announced as this area's referral data.
    QCoro::Task<void> takeCommissionStats();

    std::int64_t balance() const { return m_balance; }
    std::int64_t clearingBalance() const { return m_clearingBalance; }
    std::int64_t availableBalance() const { return m_availableBalance; }
    QString walletId() const { return m_walletId; }
    // Wallet reads started so far, and the number of the newest started one whose balance came
    // back: a read that began after some moment has succeeded when the second passes the first
    // as it was then.
    std::uint64_t walletReadsStarted() const { return m_walletReadsStarted; }
    std::uint64_t newestWalletRead() const { return m_newestWalletRead; }
    // The transactions as the wallet reply sent them.
    const std::vector<Json> &transactionMaps() const { return m_walletTransactions; }
    // The maps below are made from the typed copies on each read.
    Json walletTransactions() const;

    QString referralCode() const;
    int referralTier() const { return static_cast<int>(m_referralTier); }
    Json downline() const;
    std::map<int, int> downlineCountsByLevel() const;
    std::map<int, int> downlineJoinedThisMonth() const;
    Json commissionStats() const;
    Json commissionHistory() const;
    const std::vector<Commission> &commissions() const { return m_commissionHistory; }
    // Figures of the referral statistics (no screen reads them; kept for the wipe rules).
    const std::map<QString, QString> &referralStats() const { return m_referralStats; }
    std::int64_t totalReferrals() const { return m_totalReferrals; }
    std::int64_t totalEarned() const { return m_totalEarned; }

signals:
    void walletChanged();
    void referralChanged();

private:
    std::vector<AccountState::Piece> accountPieces();
    LocalStore *store() const;
    static QCoro::Task<void> walletCall(QPointer<WalletHolder> self);
    static QCoro::Task<void> referralCodeCall(QPointer<WalletHolder> self);
    static QCoro::Task<bool> referralStatsCall(QPointer<WalletHolder> self);
    static QCoro::Task<bool> commissionsCall(QPointer<WalletHolder> self, bool force);
    static QCoro::Task<bool> downlineCall(QPointer<WalletHolder> self);
    void applyReferralStats(const Json &stats);
    // A read answering one object: the error cleared, then `apply` given the data of a success.
    static QCoro::Task<bool> objectRead(QPointer<WalletHolder> self, QCoro::Task<ApiResponse<Downline>> (*fetch)(WalletHolder &),
                                        void (*apply)(WalletHolder &, const Downline &));

    AccountCommon &m_owner;
    ApiService &m_service;
    // The kept answers of the referral and commission reads, shared with the calls in flight.
    WalletKeep m_keep = std::make_shared<WalletKept>();
    std::int64_t m_balance = 0;
    std::int64_t m_clearingBalance = 0;
    std::int64_t m_availableBalance = 0;
    QString m_walletId;
    std::uint64_t m_walletReadsStarted = 0;
    std::uint64_t m_newestWalletRead = 0;
    std::vector<Json> m_walletTransactions; // the maps as they came
    QString m_referralCode;
    std::int64_t m_totalReferrals = 0;
    std::int64_t m_activeReferrals = 0;
    std::int64_t m_totalEarned = 0;
    std::int64_t m_pendingRewards = 0;
    QString m_currentTier;
    QString m_nextTier;
    std::int64_t m_referralsToNextTier = 0;
    double m_conversionRate = 0.0;
    std::optional<Downline> m_downline;
    std::optional<CommissionStats> m_commissionStats;
    std::vector<Commission> m_commissionHistory;
    std::int64_t m_referralTier = 1;
    std::map<QString, QString> m_referralStats;
    AccountState::Registration m_accountState;
};

} // namespace tv
