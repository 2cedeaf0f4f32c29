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
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "backend/models/commission.h"
#include "backend/models/referral.h"
#include "core/json.h"
#include "session/account_state.h"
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

    Q_PROPERTY(qint64 balance READ balance NOTIFY walletChanged)
    Q_PROPERTY(qint64 clearingBalance READ clearingBalance NOTIFY walletChanged)
    Q_PROPERTY(qint64 availableBalance READ availableBalance NOTIFY walletChanged)
    Q_PROPERTY(QString walletId READ walletId NOTIFY walletChanged)
    Q_PROPERTY(QVariantList walletTransactions READ walletTransactionsVariant NOTIFY walletChanged)
    Q_PROPERTY(QString referralCode READ referralCode NOTIFY referralChanged)
    Q_PROPERTY(int referralTier READ referralTier NOTIFY referralChanged)
    Q_PROPERTY(QVariantList referrals READ referralsVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariant downline READ downlineVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariantList downlineCountsByLevel READ downlineCountsByLevelVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariantList downlineJoinedThisMonth READ downlineJoinedThisMonthVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariant commissionStats READ commissionStatsVariant NOTIFY referralChanged)
    Q_PROPERTY(QVariantList commissionHistory READ commissionHistoryVariant NOTIFY referralChanged)

public:
    explicit WalletHolder(AccountCommon &owner);

    QCoro::Task<void> loadWallet();
    QCoro::Task<void> loadReferralCode();
    QCoro::Task<void> loadReferralStats();
    QCoro::Task<void> loadCommissions(bool force = false);
    QCoro::Task<void> loadDownline();
    // The user map's balance, as a new user map comes (no notification).
    void takeUserBalance(const Json &user);
    // Commission statistics another load fetched (no notification).
    void takeCommissionStats(const Json &stats) { m_commissionStats = CommissionStats::fromJson(stats); }

    std::int64_t balance() const { return m_balance; }
    std::int64_t clearingBalance() const { return m_clearingBalance; }
    std::int64_t availableBalance() const { return m_availableBalance; }
    QString walletId() const { return m_walletId; }
    // Wallet reads started so far, and the number of the newest started one whose balance came
    // back: a read that began after some moment has succeeded when the second passes the first
    // as it was then.
    std::uint64_t walletReadsStarted() const { return m_walletReadsStarted; }
    std::uint64_t newestWalletRead() const { return m_newestWalletRead; }
    // The maps below are made from the typed copies on each read.
    Json walletTransactions() const;

    QString referralCode() const;
    int referralTier() const { return static_cast<int>(m_referralTier); }
    Json referrals() const;
    Json downline() const;
    std::map<int, int> downlineCountsByLevel() const;
    std::map<int, int> downlineJoinedThisMonth() const;
    Json commissionStats() const;
    Json commissionHistory() const;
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
    static QCoro::Task<bool> objectRead(QPointer<WalletHolder> self, QCoro::Task<Json> (*fetch)(WalletHolder &),
                                        void (*apply)(WalletHolder &, const Json &));

    QVariantList walletTransactionsVariant() const;
    QVariantList referralsVariant() const;
    QVariant downlineVariant() const;
    QVariantList downlineCountsByLevelVariant() const;
    QVariantList downlineJoinedThisMonthVariant() const;
    QVariant commissionStatsVariant() const;
    QVariantList commissionHistoryVariant() const;

    AccountCommon &m_owner;
    ApiService &m_service;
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
    std::vector<Referral> m_referrals;
    std::optional<Downline> m_downline;
    std::optional<CommissionStats> m_commissionStats;
    std::vector<Commission> m_commissionHistory;
    std::int64_t m_referralTier = 1;
    std::map<QString, QString> m_referralStats;
    AccountState::Registration m_accountState;
};

} // namespace tv
