#pragma once
// The catalogue the account sees, for the account holder that owns it: plans and bonuses, region
// nodes and the zone choice, and what the service's rule document says (referral tiers, payout
// settings, short link domains, the per-region server offset). Each is kept once, typed, from the
// typed replies of its own calls (CatalogueCalls); the maps the screens read are made on read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "backend/models/bonus.h"
#include "backend/models/product.h"
#include "backend/models/rule.h"
#include "backend/models/server.h"
#include "core/instant.h"
#include "core/json.h"
#include "session/account_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#endif

namespace tv {

class AccountCommon;
class ApiService;
class LocalStore;

class CatalogueHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account holder makes it")

    Q_PROPERTY(bool isLoadingBonuses READ isLoadingBonuses NOTIFY catalogueChanged)

public:
    // What the catalogue asks of its sibling areas; the account holder wires it.
    struct Siblings {
        std::function<QCoro::Task<void>()> refreshMembership;     // after a bonus claim
        std::function<bool(const QString &)> isCountryRestricted; // a zone the membership refuses
        std::function<QCoro::Task<void>()> takeCommissionStats;   // read after the referral rules
    };

    explicit CatalogueHolder(AccountCommon &owner);
    void setSiblings(Siblings siblings) { m_siblings = std::move(siblings); }

    QCoro::Task<void> loadProducts(bool force = false);
    QCoro::Task<void> loadShopData();
    // The last plans and bonuses load ended without a fresh answer for one of them (what is shown
    // is the earlier list, or the cached one).
    bool catalogueLoadFailed() const { return m_catalogueLoadFailed; }
    QCoro::Task<bool> claimBonus(QString name);
    QCoro::Task<void> loadBonuses(bool force = false);
    // The bonus list of a sign-in's data load, once per account: the service's recent list, else
    // a load.
    QCoro::Task<void> loadBonusesOnce();
    QCoro::Task<void> loadServers();
    // The last server-list load ended without an answer (what is shown is the earlier list).
    bool serversLoadFailed() const { return m_serversLoadFailed; }
    Q_INVOKABLE void selectZone(const QString &name);
    // The zone as the store holds it.
    void zoneFromStore();
    QCoro::Task<void> loadReferralRule();
    QCoro::Task<void> loadReferralRules();
    QCoro::Task<void> prefetchRule();

    Json products() const;
    Json bonuses() const;
    bool isLoadingBonuses() const { return m_isLoadingBonuses; }
    bool bonusesLoadedOnce() const { return m_bonusesLoadedOnce; }
    Json servers() const;
    int serverCountOffset() const { return m_serverCountOffset; }
    QStringList referralShortDomains() const { return m_referralShortDomains; }
    Json referralRewardTiers() const;
    int referralRewardTierCount() const { return static_cast<int>(m_referralRewardTiers.size()); }
    // An empty map until a rule or the stored copy gave one.
    Json payoutConfig() const { return m_payoutConfig ? m_payoutConfig->toJson() : Json::object(); }
    const std::vector<double> &firstCommissionRates() const { return m_firstCommissionRates; }
    std::optional<std::int64_t> firstCommissionPercent() const;
    const std::optional<Instant> &productsLoadedAt() const { return m_productsLoadedAt; }
    QString selectedZone() const { return m_selectedZone; }
    bool isAutoZone() const { return m_isAutoZone; }

signals:
    void catalogueChanged();
    void zoneChanged();

private:
    friend struct ApiServiceProbe; // tests forget the kept rule
    std::vector<AccountState::Piece> accountPieces();
    LocalStore *store() const;
    static QCoro::Task<void> productsLoadOf(QPointer<CatalogueHolder> self);
    static QCoro::Task<bool> serversCall(QPointer<CatalogueHolder> self);
    static QCoro::Task<bool> ruleTiersOf(QPointer<CatalogueHolder> self);
    QCoro::Task<void> runProductsHalf();
    QCoro::Task<void> runBonusHalf();
    QCoro::Task<void> runProductsLoad();
    QCoro::Task<bool> applyRuleTiers();
    // The rule document: the one kept from the last good read, else a read (none when it failed).
    QCoro::Task<std::optional<Json>> keptRule();

    AccountCommon &m_owner;
    ApiService &m_service;
    Siblings m_siblings;
    std::vector<Product> m_products;
    std::vector<Bonus> m_bonuses;
    bool m_isLoadingBonuses = false;
    bool m_bonusesLoadedOnce = false;
    std::vector<Server> m_servers;
    int m_serverCountOffset = 50;
    QStringList m_referralShortDomains;
    std::vector<ReferralRewardTier> m_referralRewardTiers;
    std::vector<double> m_firstCommissionRates;
    std::optional<PayoutConfig> m_payoutConfig;
    // The service's rule document, kept for the holder's life: it belongs to no account.
    std::optional<Json> m_rule;
    QString m_selectedZone = QStringLiteral("All");
    bool m_isAutoZone = true;
    std::optional<Instant> m_productsLoadedAt;
    std::optional<std::chrono::nanoseconds> m_productsLoadedMono;
    bool m_catalogueLoadFailed = false;
    bool m_serversLoadFailed = false;
    SingleFlight<void> m_productsLoad;
    AccountState::Registration m_accountState;
};

} // namespace tv
