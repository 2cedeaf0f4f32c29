#pragma once
// The account's membership, quota and connection configuration, for the account holder that owns
// it. The typed membership is the one copy (the stored copy follows it; its map is made on read);
// the user map's "is_membership" and "expired_at" are written through the owner. Its reads are
// its own calls (MembershipCalls), answering typed replies.
#include <cstdint>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "backend/models/membership.h"
#include "core/instant.h"
#include "core/json.h"
#include "session/account_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class AccountCommon;
class ApiService;
class LocalStore;

class MembershipHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account holder makes it")

public:
    explicit MembershipHolder(AccountCommon &owner);

    QCoro::Task<void> refreshMembership();
    void restoreCachedMembership();
    QCoro::Task<void> applyMembership(Json data);
    // Returns the previous over-quota flag.
    bool applyUsage(const std::optional<Json> &usage);
    Q_INVOKABLE bool isCountryRestricted(const QString &country) const;
    QCoro::Task<std::optional<QString>> getConnectionConfig();
    QCoro::Task<std::optional<QString>> fetchConnectionConfig(bool forceRefresh = false, bool persist = true);
    QCoro::Task<std::optional<QString>> refreshConnectionConfig();
    QCoro::Task<void> saveConnectionConfig(QString encoded);
    // The store changed: a cached membership that appeared is taken while none is held.
    void onStoreChanged(bool wiping);

    // The membership map, made on each read.
    std::optional<Json> membership() const;
    const std::optional<Instant> &membershipExpiry() const { return m_membershipExpiry; }
    bool isMember() const;
    std::optional<QString> membershipExpiresAt() const;
    bool isMembershipExpired() const;
    bool isCachedMembershipExpired() const;
    std::int64_t monthBytes() const { return m_monthBytes; }
    std::int64_t capBytes() const { return m_capBytes; }
    std::int64_t monthGigabytes() const { return m_monthBytes / 1'000'000'000; }
    std::int64_t capGigabytes() const { return m_capBytes / 1'000'000'000; }
    bool showQuotaWarning() const { return m_showQuotaWarning; }
    bool isOverQuota() const { return m_overQuota; }
    QStringList allowedCountries() const { return m_allowedCountries; }
    QString quotaResetsAt() const { return m_quotaResetsAt; }
    bool isRefreshingMembership() const { return m_isRefreshingMembership; }
    bool configStale() const { return m_configStale; }

signals:
    void membershipChanged();

private:
    std::vector<AccountState::Piece> accountPieces();
    LocalStore *store() const;
    void clearMembershipFields();
    void resetQuota();
    Membership membershipOf(const Json &data) const;
    static QCoro::Task<bool> membershipCall(QPointer<MembershipHolder> self);
    static QCoro::Task<void> refreshAfterOverQuota(QPointer<MembershipHolder> self);

    AccountCommon &m_owner;
    ApiService &m_service;
    std::optional<Membership> m_membership;
    std::optional<Instant> m_membershipExpiry;
    std::int64_t m_monthBytes = 0;
    std::int64_t m_capBytes = 0;
    bool m_showQuotaWarning = false;
    bool m_overQuota = false;
    QStringList m_allowedCountries;
    QString m_quotaResetsAt;
    bool m_isRefreshingMembership = false;
    bool m_configStale = false;
    AccountState::Registration m_accountState;
};

} // namespace tv
