#pragma once
// The membership shop's state: the membership card, the plan cards and the bonus cards, the
// data refresh rules, the purchase flow from a plan tap to the end of the checkout, the bonus
// claim, renewal and the trial upgrade. It sits inside the screen, so lookups find the holders
// above it; the actions run without a view.
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "checkout/checkout_opener.h"
#include "core/clock.h"
#include "core/json.h"
#include "shell/kit/row_list_model.h"
#include "shell/nav/account_page_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiProvider;
class AppLocalizations;
class PlanPurchaseSheetState;

struct ShopTimings {
    static constexpr Millis refreshThrottle{30000};
    static constexpr Millis purchaseTapInterval{1000};
};

// Replaces the checkout (tests). An empty opener restores the checkout dialog.
void setCheckoutOpener(CheckoutOpener opener);

class ShopScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool plansExpanded READ plansExpanded NOTIFY sectionsChanged)
    Q_PROPERTY(bool bonusesExpanded READ bonusesExpanded NOTIFY sectionsChanged)
    // "signedOut", "loading", "empty" or "card"
    Q_PROPERTY(QString membershipView READ membershipView NOTIFY membershipChanged)
    Q_PROPERTY(QVariantMap membershipCard READ membershipCard NOTIFY membershipChanged)
    // The plan cards: id, title, description, badge, usdStrike, usdPrice, audStrike, audPrice, color.
    Q_PROPERTY(tv::RowListModel *plans READ plansModel CONSTANT)
    // The bonus cards, as bonusCardModel makes them.
    Q_PROPERTY(tv::RowListModel *bonuses READ bonusesModel CONSTANT)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY pageChanged)
    // The last load or refresh reached no server (the lists shown are the earlier ones).
    Q_PROPERTY(bool serverUnreachable READ serverUnreachable NOTIFY pageChanged)
    // The page's own load is under way.
    Q_PROPERTY(bool loading READ loading NOTIFY pageChanged)

public:
    explicit ShopScreenState(QQuickItem *parent = nullptr);
    ~ShopScreenState() override;

    bool plansExpanded() const { return m_plansExpanded; }
    bool bonusesExpanded() const { return m_bonusesExpanded; }
    bool isInitialized() const { return m_isInitialized; }
    bool serverUnreachable() const { return m_serverUnreachable; }
    bool loading() const { return m_loading; }
    QString membershipView() const;
    QVariantMap membershipCard() const;
    RowListModel *plansModel() { return &m_planCards; }
    RowListModel *bonusesModel() { return &m_bonusCards; }
    const QVariantList &planCards() const { return m_planCards.maps(); }
    const QVariantList &bonusCards() const { return m_bonusCards.maps(); }
    const std::optional<QString> &identityKey() const { return m_identityKey; }

    // The view's controls.
    Q_INVOKABLE void togglePlans();
    Q_INVOKABLE void toggleBonuses();
    Q_INVOKABLE void productTapped(int index);
    Q_INVOKABLE void bonusTapped(const QString &name);
    Q_INVOKABLE void renewTapped();
    Q_INVOKABLE void upgradeTapped();
    Q_INVOKABLE void refreshTapped();
    Q_INVOKABLE void signInTapped();

    QCoro::Task<void> refresh(bool force = false);
    QCoro::Task<void> onRefresh();
    QCoro::Task<void> reloadBonusesAfterShare();
    QCoro::Task<void> loadPublicRules();
    void handleResume();
    void onRouteChanged();

    // App Store packaging: buys one unit at once; direct: opens the plan sheet first.
    void onPlanSelected(const Json &plan);
    QCoro::Task<bool> purchasePlan(Json plan, int quantity);
    // The opener gets the plan, the unit price and the wallet balance (cents).
    using PaymentOpener = std::function<QCoro::Task<std::optional<Json>>(Json plan, double unitPrice, double balance)>;
    QCoro::Task<bool> completePurchase(std::function<void()> onSuccess, PaymentOpener openPayment, Json plan);
    QCoro::Task<std::optional<Json>> openPaymentScreen(double balance, Json plan, int quantity, double amount);
    QCoro::Task<void> claimBonus(QString name);
    QCoro::Task<void> renewMembership();
    QCoro::Task<void> upgradeFromTrial();
    QCoro::Task<bool> confirmGuestPurchaseDialog();
    QCoro::Task<void> showShareBonusDetails(QString name);
    // The share panel the details' share button opens: the referral's, which the composition
    // root sets, as the shop may not name another feature's screen. None: the button only closes.
    using SharePanel = std::function<QCoro::Task<void>(QQuickItem *context, QVariantMap rule)>;
    static void setSharePanel(SharePanel panel);
    QCoro::Task<void> showPlanSheet(Json plan);
    // The open plan sheet's state, null when none is open.
    PlanPurchaseSheetState *planSheet() const;

    // The account identity the membership refresh follows.
    static QString identityKeyOf(const ApiProvider &provider);
    // The plan with the highest price, later plans winning ties; null for an empty list.
    static Json dearestPlan(const Json &plans);

signals:
    void sectionsChanged();
    void membershipChanged();
    void pageChanged();

private:
    void accountFound() override;
    void firstShown() override;
    void placed() override;
    void leftWindow() override;
    // Rebuilds the membership card when its time left next changes.
    void scheduleCountdown();
    void rebuild();
    void setLoading(bool loading);
    void firstFrame();
    static QCoro::Task<std::optional<Json>> openPlanPayment(QPointer<ShopScreenState> self, Json plan, double unitPrice,
                                                            double balance, int quantity);

    bool m_isInitialized = false;
    bool m_serverUnreachable = false;
    bool m_loading = true; // the page opens with its first load
    bool m_bonusesExpanded = false;
    bool m_plansExpanded = true;
    std::optional<QString> m_identityKey;
    std::optional<QString> m_lastLocation;
    std::optional<std::chrono::nanoseconds> m_lastRefreshAt;
    RowListModel m_planCards;
    RowListModel m_bonusCards;
    Json m_plans; // buildShopCardPlan copies, in card order
    QPointer<PlanPurchaseSheetState> m_planSheet;
    ScopedTimer m_countdown;
};

} // namespace tv
