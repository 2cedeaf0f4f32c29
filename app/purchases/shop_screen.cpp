/*
 * Runs the shop page: it builds plan and bonus cards from the account's catalogue, keeps the
 * membership card's time left current, and carries a tap through to payment. Loads start on the
 * first frame, on return to the foreground, on navigation into the shop and on request, and
 * rebuild() then puts the results into the two card models. A chosen plan goes straight to
 * purchasePlan() in app store distribution and through the quantity sheet otherwise;
 * completePurchase() then opens the checkout and reloads the account's data. The coroutines hold
 * the screen and the account through QPointer, because either may be gone after a co_await.
 */
#include "purchases/shop_screen.h"

#include <algorithm>

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QTimer>

#include "checkout/checkout_opener.h"
#include "core/async.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "plans/plan_list.h"
#include "plans/plan_texts.h"
#include "purchases/plan_purchase_sheet.h"
#include "purchases/share_bonus.h"
#include "purchases/shop_cards.h"
#include "backend/api_client.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/nav/app_router.h"
#include "session/membership_holder.h"
#include "session/catalogue_holder.h"
#include "session/wallet_holder.h"
#include "session/devices_orders_holder.h"

namespace tv {
namespace {

const QString kShopTag = QStringLiteral("[Shop] ");

// A static inside the function is created at first use, so it is ready whenever
// setCheckoutOpener() or a purchase first asks for it.
CheckoutOpener &checkoutOpener()
{
    static CheckoutOpener opener = openCheckout;
    return opener;
}

// Empty until setSharePanel() is called; showShareBonusDetails() checks for that before it opens
// anything.
ShopScreenState::SharePanel &sharePanelSlot()
{
    static ShopScreenState::SharePanel panel;
    return panel;
}

// Goes through textForm(), so the id need not be a string in the JSON. The result becomes part of
// the tap throttle keys, which keeps the throttle separate for plans with different ids.
QString idOf(const Json &plan)
{
    const Json *id = jsonMember(plan, "id");
    return id ? toQString(textForm(*id)) : QString();
}

// Only a JSON true counts; the text "true" or the number 1 does not. A checkout result therefore
// has to carry a real boolean "success" to be taken as paid.
bool isTrue(const Json &map, const char *key)
{
    const Json *v = map.is_object() ? jsonMember(map, key) : nullptr;
    return v && v->is_boolean() && v->get<bool>();
}

bool nonEmptyList(const Json &list) { return list.is_array() && !list.empty(); }

} // namespace

// An empty opener puts the default checkout back, so the slot can always be called.
void setCheckoutOpener(CheckoutOpener opener) { checkoutOpener() = opener ? std::move(opener) : CheckoutOpener(openCheckout); }

// The field names listed for the two models match the keys that rebuild() and bonusCardModel()
// write into their maps, so a field added on one side belongs on the other as well.
ShopScreenState::ShopScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/shop"), 0, parent),
      m_planCards({"id", "title", "description", "badge", "usdStrike", "usdPrice", "audStrike", "audPrice", "color"}, "id", this),
      m_bonusCards({"name", "title", "amountText", "amount", "kind", "state", "chip", "description", "claimText", "accent"},
                   "name", this)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            handleResume();
    });
    connect(&appRouter(), &AppRouter::locationChanged, this, &ShopScreenState::onRouteChanged);
    // Each membership change sets the countdown anew, and the countdown itself emits this signal,
    // which is how one tick leads to the next.
    connect(this, &ShopScreenState::membershipChanged, this, &ShopScreenState::scheduleCountdown);
}

ShopScreenState::~ShopScreenState() = default;

void ShopScreenState::accountFound()
{
    ApiProvider *p = account();
    connect(&p->membershipHolder(), &MembershipHolder::membershipChanged, this, &ShopScreenState::membershipChanged);
    // A session change is wired to both paths, because signing in or out alters the membership
    // view and also the state of each bonus card.
    connect(p, &ApiProvider::sessionChanged, this, &ShopScreenState::membershipChanged);
    connect(&p->catalogueHolder(), &CatalogueHolder::catalogueChanged, this, &ShopScreenState::rebuild);
    connect(p, &ApiProvider::sessionChanged, this, &ShopScreenState::rebuild);
    // Whatever the holders already contained before these connections were made sent no signal
    // here, so both paths are run once by hand.
    emit membershipChanged();
    rebuild();
}

void ShopScreenState::firstShown()
{
    QPointer<ShopScreenState> self(this);
    // A zero timer lets the current event finish before the first loads begin. The timer is tied
    // to this object as well, so it does not fire for a destroyed screen.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->firstFrame();
    });
}

void ShopScreenState::firstFrame()
{
    fireAndForget(refresh(), kShopTag);
    if (account())
        fireAndForget(loadPublicRules(), kShopTag);
    // Until this is set, handleResume() and onRouteChanged() return at once, so signals that
    // arrive before the first frame do not start loads of their own.
    m_isInitialized = true;
    emit pageChanged();
}

// Pairs with leftWindow(): the timer is stopped while the page is outside a window, so it has to
// be set again when the page is back in one.
void ShopScreenState::placed() { scheduleCountdown(); }

void ShopScreenState::leftWindow() { m_countdown.cancel(); }

void ShopScreenState::scheduleCountdown()
{
    const ApiProvider *p = account();
    // There is no tick outside a window, without an account, or without a membership map.
    // membershipNextTick() adds its own cases: no end date, or an end already passed.
    const auto next = inWindow() && p && p->membershipHolder().membership() && p->membershipHolder().membership()->is_object()
        ? membershipNextTick(*p->membershipHolder().membership(), Clock::instance().now())
        : std::nullopt;
    if (!next) {
        m_countdown.cancel();
        return;
    }
    // When the time is up the signal makes the card be worked out again and, through the
    // connection in the constructor, calls this method for the following tick. The chain stops by
    // itself once the membership has run out.
    m_countdown.start(*next, [this] { emit membershipChanged(); });
}

QString ShopScreenState::membershipView() const
{
    const ApiProvider *p = account();
    if (!p || !p->isAuthenticated())
        return QStringLiteral("signedOut");
    // Tested before the membership itself, so a running refresh shows "loading" even when an
    // earlier membership is still held.
    if (p->membershipHolder().isRefreshingMembership())
        return QStringLiteral("loading");
    if (!p->membershipHolder().membership() || p->membershipHolder().membership()->is_null())
        return QStringLiteral("empty");
    return QStringLiteral("card");
}

// Worked out afresh at each read with the current time, which is why emitting membershipChanged()
// is enough to move the time left on.
QVariantMap ShopScreenState::membershipCard() const
{
    const ApiProvider *p = account();
    if (!p || !p->membershipHolder().membership())
        return {};
    return membershipCardModel(texts(), *p->membershipHolder().membership(), Clock::instance().now());
}

void ShopScreenState::rebuild()
{
    const ApiProvider *p = account();
    const AppLocalizations *t = texts();
    // m_plans and planCards are filled in the same loop and in the same order, so the index
    // productTapped() gets from the view also finds the plan. Without an account both lists end up
    // empty.
    m_plans = Json::array();
    QVariantList planCards;
    QVariantList bonusCards;
    if (p) {
        const Json plans = buildPlanList(p->catalogueHolder().products());
        for (const Json &plan : plans) {
            // The lines below read "badge" and "color" without testing for the key, so
            // buildShopCardPlan() has to supply both, with "color" as a number.
            const Json card = buildShopCardPlan(plan);
            const QString badge = card["badge"].is_string() ? toQString(card["badge"].get<std::string>()) : QString();
            const auto usd = jsonDouble(card, "displayPriceUsd");
            // A card without "period" is described as 30 days, but one whose period cannot be read
            // as a number counts as 0. Prices that do not apply become empty texts, so the map has
            // the same keys for each plan.
            QVariantMap view{
                {QStringLiteral("id"), idOf(card)},
                {QStringLiteral("title"), ProductHelper::getProductName(t, toQString(jsonString(card, "name").value_or("")))},
                {QStringLiteral("description"),
                 planPeriodText(t, card.contains("period") ? jsonDouble(card, "period").value_or(0) : 30)},
                {QStringLiteral("badge"), badge.isEmpty() ? QString() : planBadgeText(t, badge)},
                {QStringLiteral("usdStrike"), planUsdStrikePriceText(card).value_or(QString())},
                {QStringLiteral("usdPrice"), usd ? formatUsdCents(*usd) : QString()},
                {QStringLiteral("audStrike"), planHasDiscount(card) ? planOriginalPriceText(card) : QString()},
                {QStringLiteral("audPrice"), planPriceText(card)},
                {QStringLiteral("color"), QColor::fromRgba(static_cast<QRgb>(card["color"].get<std::int64_t>()))},
            };
            planCards.push_back(view);
            m_plans.push_back(card);
        }
        for (const Json &bonus : shopBonusList(p->catalogueHolder().bonuses()))
            bonusCards.push_back(bonusCardModel(t, bonus, p->isAuthenticated()));
    }
    m_planCards.setMaps(std::move(planCards));
    m_bonusCards.setMaps(std::move(bonusCards));
    emit pageChanged();
}

// --- refresh paths ---

QString ShopScreenState::identityKeyOf(const ApiProvider &provider)
{
    // Without a user map the fixed word serves as the key; otherwise the first of "id", "uuid" and
    // "email" that is found does. refresh() stores the key after a membership load and hands it to
    // membershipRefreshDue() the next time.
    const auto &user = provider.user();
    if (!user || !user->is_object())
        return QStringLiteral("authenticated");
    for (const char *key : {"id", "uuid", "email"})
        if (const Json *v = jsonMember(*user, key))
            return toQString(textForm(*v));
    return QStringLiteral("authenticated");
}

void ShopScreenState::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit pageChanged();
}

QCoro::Task<void> ShopScreenState::refresh(bool force)
{
    QPointer<ShopScreenState> self(this);
    // Working until this load is over, whichever way it ends.
    struct LoadingEnds {
        QPointer<ShopScreenState> screen;
        // This runs at each co_return and also when an exception leaves the coroutine. The screen
        // may have been destroyed during a wait, hence the test.
        ~LoadingEnds()
        {
            if (screen)
                screen->setLoading(false);
        }
    } ends{self};
    setLoading(true);
    QPointer<ApiProvider> p = account();
    if (!p)
        co_return;
    const bool signedIn = p->isAuthenticated();
    // Forgetting the key on sign-out means that the next sign-in starts without a remembered one,
    // even when it is the same user.
    if (!signedIn)
        m_identityKey.reset();
    const QString key = identityKeyOf(*p);
    const bool due = membershipRefreshDue(key, force, signedIn, m_identityKey);
    const Json products = p->catalogueHolder().products();
    const bool productsPresent = nonEmptyList(products);
    const bool bonusesPresent = nonEmptyList(p->catalogueHolder().bonuses());
    // A product list without a two-year plan is treated as incomplete. That gets past both early
    // returns below and leads to a second product load further down.
    const bool plansIncomplete = productsPresent && !containsTwoYearPlan(products);
    // With both lists filled, the membership not due and the plans complete there is nothing to
    // fetch, so neither the server nor the throttle time is touched.
    if (!force && productsPresent && bonusesPresent && !due && !plansIncomplete)
        co_return;
    const auto now = Clock::instance().monotonic();
    // What this can still hold back is an unforced load for missing products or bonuses. It keeps
    // repeated visits from asking again within the throttle interval while those lists stay empty.
    if (!force && !due && !plansIncomplete && m_lastRefreshAt
        && now - *m_lastRefreshAt < std::chrono::nanoseconds(ShopTimings::refreshThrottle))
        co_return;
    m_lastRefreshAt = now;
    // Made before the first load, so that it can be asked afterwards whether the server was
    // reached during the loads.
    const ServerContact contact(p->apiService().client());
    auto shop = p->catalogueHolder().loadShopData();
    co_await shop;
    // Screen and account are both tested after each wait, since either can be destroyed in the
    // meantime and the lines below use both.
    if (!self || !p)
        co_return;
    // No server reached: said at once, not after the other reads' repeats, which would only
    // fail the same way.
    if (contact.metNoServer()) {
        m_serverUnreachable = true;
        if (!live())
            co_return;
        rebuild();
        if (!force)
            QevMessenger::serverUnreachable(this);
        co_return;
    }
    if (plansIncomplete) {
        auto reload = p->catalogueHolder().loadProducts(false);
        co_await reload;
        if (!self || !p)
            co_return;
    }
    if (due) {
        auto membership = p->membershipHolder().refreshMembership();
        co_await membership;
        if (!self || !p)
            co_return;
        // Stored only after the membership load has returned. If that load throws, the earlier key
        // stays and the next refresh decides from it.
        m_identityKey = key;
    }
    m_serverUnreachable = contact.metNoServer();
    if (!live())
        co_return;
    rebuild();
    // A refresh the user asked for tells its own outcome.
    if (m_serverUnreachable && !force)
        QevMessenger::serverUnreachable(this);
}

QCoro::Task<void> ShopScreenState::onRefresh()
{
    QPointer<ShopScreenState> self(this);
    bool failed = false;
    std::optional<ServerContact> contact;
    if (QPointer<ApiProvider> p = account()) {
        // Made before the product load and asked after the forced refresh, so it spans both steps.
        // It stays empty when there is no account.
        contact.emplace(p->apiService().client());
        auto products = p->catalogueHolder().loadProducts(true);
        co_await products;
        if (!self)
            co_return;
        // Noted before refresh(true) runs, because that loads the catalogue again and the flag
        // could then describe a different load.
        failed = p && p->catalogueHolder().catalogueLoadFailed();
    }
    auto again = refresh(true);
    co_await again;
    // The lists shown stay (the earlier or cached ones); the user asked, so say they are not new.
    if (!self || !self->live())
        co_return;
    // A missing server explains a failed load too, so it is tested first and the user gets one
    // message, not two.
    if (contact && contact->metNoServer()) {
        m_serverUnreachable = true;
        emit pageChanged();
        QevMessenger::serverUnreachable(self);
    } else if (failed) {
        QevMessenger::error(self, self->texts()->unableToRefreshPlans());
    }
}

QCoro::Task<void> ShopScreenState::reloadBonusesAfterShare()
{
    QPointer<ShopScreenState> self(this);
    QPointer<ApiProvider> p = account();
    if (!p)
        co_return;
    auto bonuses = p->catalogueHolder().loadBonuses(true);
    co_await bonuses;
    if (self && self->live())
        rebuild();
}

// A failed prefetch is only logged, and rebuild() follows either way, so the cards are drawn with
// whatever the catalogue holds.
QCoro::Task<void> ShopScreenState::loadPublicRules()
{
    QPointer<ShopScreenState> self(this);
    QPointer<ApiProvider> p = account();
    if (!p)
        co_return;
    try {
        auto rule = p->catalogueHolder().prefetchRule();
        co_await rule;
    } catch (const std::exception &e) {
        devLog(lcPurchases(), kShopTag + QStringLiteral("rule prefetch failed: ") + QString::fromUtf8(e.what()));
    }
    if (self && self->live())
        rebuild();
}

void ShopScreenState::handleResume()
{
    if (!m_isInitialized || !live())
        return;
    if (shareBonusPending()) {
        // Cleared before the load starts, so another resume during the load does not repeat it for
        // the same share. This path reloads the bonuses alone and takes the place of the full
        // refresh below.
        setShareBonusPending(false);
        fireAndForget(reloadBonusesAfterShare(), kShopTag);
        return;
    }
    fireAndForget(refresh(), kShopTag);
}

void ShopScreenState::onRouteChanged()
{
    if (!m_isInitialized || !inWindow())
        return;
    const QString location = appRouter().locationUri();
    // Only a move from another page into the shop loads: "/wallet" to "/shop" does, while "/shop"
    // to "/shop?x=1" does not. The first location seen is merely recorded, as there is nothing to
    // compare it with.
    if (location.startsWith(QLatin1String("/shop")) && m_lastLocation && !m_lastLocation->startsWith(QLatin1String("/shop")))
        fireAndForget(refresh(), kShopTag);
    m_lastLocation = location;
}

// --- controls ---

void ShopScreenState::togglePlans()
{
    selectionFeedback();
    m_plansExpanded = !m_plansExpanded;
    emit sectionsChanged();
}

void ShopScreenState::toggleBonuses()
{
    selectionFeedback();
    m_bonusesExpanded = !m_bonusesExpanded;
    emit sectionsChanged();
}

void ShopScreenState::productTapped(int index)
{
    // The index comes from the view and may be older than the latest rebuild(), so it is checked
    // against the current list.
    if (index < 0 || index >= int(m_plans.size()))
        return;
    const Json plan = m_plans[std::size_t(index)];
    if (!TapThrottle::allow(QStringLiteral("product_card_") + idOf(plan)))
        return;
    tapFeedback();
    onPlanSelected(plan);
}

void ShopScreenState::bonusTapped(const QString &name)
{
    const auto found = std::find_if(bonusCards().begin(), bonusCards().end(), [&](const QVariant &card) {
        return card.toMap().value(QStringLiteral("name")).toString() == name;
    });
    if (found == bonusCards().end())
        return;
    const QString state = found->toMap().value(QStringLiteral("state")).toString();
    // Claimed and locked bonuses stop here, before the throttle and the haptic feedback, so
    // tapping them has no effect at all.
    if (state != QLatin1String("signedOut") && state != QLatin1String("available"))
        return;
    if (!TapThrottle::allow(QStringLiteral("bonus_card_") + name))
        return;
    tapFeedback();
    if (state == QLatin1String("signedOut"))
        fireAndForget(appRouter().push(QStringLiteral("/register")), kShopTag);
    else if (name == QLatin1String("share_bonus"))
        fireAndForget(showShareBonusDetails(name), kShopTag);
    else
        fireAndForget(claimBonus(name), kShopTag);
}

void ShopScreenState::renewTapped()
{
    tapFeedback();
    fireAndForget(renewMembership(), kShopTag);
}

void ShopScreenState::upgradeTapped() { fireAndForget(upgradeFromTrial(), kShopTag); }

void ShopScreenState::refreshTapped() { fireAndForget(onRefresh(), kShopTag); }

void ShopScreenState::signInTapped()
{
    tapFeedback();
    fireAndForget(appRouter().push(QStringLiteral("/login")), kShopTag);
}

// --- plan choice and purchase ---

Json ShopScreenState::dearestPlan(const Json &plans)
{
    Json best = nullptr;
    for (const Json &plan : plans) {
        // The comparison includes equality, so among equal prices the last one wins: 1000, 3000,
        // 3000 picks the third. A plan without a price counts as 0, and an empty list gives null,
        // which callers test for.
        if (best.is_null() || jsonDouble(best, "price").value_or(0) <= jsonDouble(plan, "price").value_or(0))
            best = plan;
    }
    return best;
}

void ShopScreenState::onPlanSelected(const Json &plan)
{
    if (!account())
        return;
    // App store distribution has no quantity step: one period is bought directly. Elsewhere the
    // sheet asks first and calls purchasePlan() with the chosen number.
    if (isAppStoreDistribution())
        fireAndForget(purchasePlan(plan, 1), kShopTag);
    else
        fireAndForget(showPlanSheet(plan), kShopTag);
}

QCoro::Task<void> ShopScreenState::showPlanSheet(Json plan)
{
    QPointer<ShopScreenState> self(this);
    auto *sheetState = new PlanPurchaseSheetState(plan, this);
    // The sheet state is a child of this screen and dies with it, possibly while the dialog is
    // still open. The guard then turns null, and the cleanup below is skipped.
    QPointer<PlanPurchaseSheetState> guard(sheetState);
    m_planSheet = sheetState;
    auto show = showDialogView(
        this, QStringLiteral("PlanPurchaseSheet.qml"),
        {{QStringLiteral("sheetState"), QVariant::fromValue<QObject *>(sheetState)}}, [self, sheetState, plan](QObject *sheet) {
            QPointer<QObject> view(sheet);
            // The sheet is told to finish before the purchase starts, so a guest dialog or the
            // checkout does not open on top of it. With the state as context object, the
            // connection ends when the state is deleted.
            QObject::connect(sheetState, &PlanPurchaseSheetState::confirmed, sheetState, [self, view, plan](int quantity) {
                if (view)
                    QMetaObject::invokeMethod(view, "finish", Q_ARG(QVariant, QVariant()));
                if (self)
                    fireAndForget(self->purchasePlan(plan, quantity), kShopTag);
            });
        });
    co_await show;
    // Deleted later, not at once, because the wait can end while the state's own confirmed()
    // signal is still being handled.
    if (guard)
        guard->deleteLater();
}

QCoro::Task<bool> ShopScreenState::confirmGuestPurchaseDialog()
{
    const AppLocalizations *t = texts();
    QVariantMap properties{
        {QStringLiteral("title"), t->temporaryGuestAccount()},
        {QStringLiteral("message"), t->guestDataWarning() + QStringLiteral("\n\n") + t->linkAccountBeforePaying()},
        {QStringLiteral("cancelLabel"), t->cancel()},
        {QStringLiteral("confirmLabel"), t->createAccountNow()},
    };
    auto show = showDialogView(this, QStringLiteral("GuestPurchaseDialog.qml"), properties);
    const QVariant answer = co_await show;
    // Only a boolean true is consent. A dialog closed without a choice, or with another kind of
    // answer, counts as no.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
}

QCoro::Task<bool> ShopScreenState::purchasePlan(Json plan, int quantity)
{
    // The throttle is kept per plan and uses its own interval. It comes first, so a quick second
    // tap on the same plan cannot open a second checkout.
    if (!TapThrottle::allow(QStringLiteral("purchase_membership_") + idOf(plan), ShopTimings::purchaseTapInterval))
        co_return false;
    QPointer<ShopScreenState> self(this);
    QPointer<ApiProvider> p = account();
    if (!p)
        co_return false;
    if (!p->isAuthenticated()) {
        QevMessenger::info(this, texts()->loginToPurchase());
        co_return false;
    }
    if (p->isGuest()) {
        auto ask = confirmGuestPurchaseDialog();
        const bool accepted = co_await ask;
        if (!accepted || !self || !self->live())
            co_return false;
        auto registration = appRouter().push(QStringLiteral("/register?from=purchase"));
        co_await registration;
        // Returning from the registration page does not prove that an account was made, so the
        // guest state is read again and the purchase ends if it still holds.
        if (!self || !self->live() || !p || p->isGuest())
            co_return false;
    }
    // The plan was passed by value, so the quantity goes into this copy and not into the list
    // behind the cards.
    plan["quantity"] = quantity;
    const auto onSuccess = [p] {
        if (p)
            fireAndForget(p->membershipHolder().refreshMembership(), kShopTag);
    };
    // The opener's arguments carry plan, unit price and balance but no quantity, so the lambda
    // brings it along for the total amount.
    const PaymentOpener opener = [self, quantity](Json plan, double unitPrice, double balance) {
        return openPlanPayment(self, std::move(plan), unitPrice, balance, quantity);
    };
    auto purchase = completePurchase(onSuccess, opener, plan);
    const bool done = co_await purchase;
    co_return done;
}

// Takes the screen and the quantity as parameters because a coroutine keeps those for its whole
// run, whereas the captures of the lambda that calls it live only as long as the lambda does.
QCoro::Task<std::optional<Json>> ShopScreenState::openPlanPayment(QPointer<ShopScreenState> self, Json plan, double unitPrice,
                                                                  double balance, int quantity)
{
    if (!self)
        co_return std::nullopt;
    // The amount covers all periods: a unit price of 1299 and a quantity of 3 give 3897.
    auto open = self->openPaymentScreen(balance, std::move(plan), quantity, unitPrice * quantity);
    std::optional<Json> result = co_await open;
    co_return result;
}

QCoro::Task<std::optional<Json>> ShopScreenState::openPaymentScreen(double balance, Json plan, int quantity, double amount)
{
    CheckoutRequest request{this, std::move(plan), amount, balance, quantity};
    // Works on a copy, so a call to setCheckoutOpener() during the payment does not replace the
    // function object in use.
    CheckoutOpener opener = checkoutOpener();
    auto open = opener(std::move(request));
    std::optional<Json> result = co_await open;
    co_return result;
}

QCoro::Task<bool> ShopScreenState::completePurchase(std::function<void()> onSuccess, PaymentOpener openPayment, Json plan)
{
    QPointer<ShopScreenState> self(this);
    try {
        const double unit = planUnitPrice(plan);
        QPointer<ApiProvider> p = account();
        const double balance = p ? double(p->walletHolder().availableBalance()) : 0.0;
        auto open = openPayment(plan, unit, balance);
        const std::optional<Json> result = co_await open;
        // No result and a result without "success" end the same way: false is returned without a
        // message, as when the user leaves the checkout.
        if (!self || !result || !isTrue(*result, "success") || !self->live())
            co_return false;
        // The payment has gone through at this point. Each reload therefore has its own try block,
        // so that a failing one neither holds up the next nor reaches the outer catch, which would
        // report the purchase as failed. The account is tested anew before each, as it may vanish
        // during a wait.
        if (p) {
            try {
                auto membership = p->membershipHolder().refreshMembership();
                co_await membership;
            } catch (const std::exception &e) {
                devLog(lcPurchases(),
                       kShopTag + QStringLiteral("membership refresh after purchase: ") + QString::fromUtf8(e.what()));
            }
        }
        if (p) {
            try {
                auto orders = p->devicesOrdersHolder().loadOrders();
                co_await orders;
            } catch (const std::exception &e) {
                devLog(lcPurchases(), kShopTag + QStringLiteral("orders refresh after purchase: ") + QString::fromUtf8(e.what()));
            }
        }
        if (p) {
            try {
                auto wallet = p->walletHolder().loadWallet();
                co_await wallet;
            } catch (const std::exception &e) {
                devLog(lcPurchases(), kShopTag + QStringLiteral("wallet refresh after purchase: ") + QString::fromUtf8(e.what()));
            }
        }
        if (!self)
            co_return false;
        // A screen that is no longer live shows no message and opens no page, but the purchase
        // still counts, so true is returned below.
        if (self->live()) {
            if (onSuccess)
                onSuccess();
            QevMessenger::success(this, texts() ? texts()->purchaseSuccessful() : QStringLiteral("Purchase successful"));
            // Credited cashback leads on to the wallet page, whose data was reloaded just above.
            if (isTrue(*result, "cashback_credited"))
                fireAndForget(appRouter().push(QStringLiteral("/wallet")), kShopTag);
        }
        co_return true;
    } catch (const std::exception &e) {
        devLog(lcPurchases(), kShopTag + QStringLiteral("purchase failed: ") + QString::fromUtf8(e.what()));
    }
    if (self && self->live())
        QevMessenger::error(this, QStringLiteral("Purchase failed"));
    co_return false;
}

// --- bonuses, renewal and upgrade ---

QCoro::Task<void> ShopScreenState::claimBonus(QString name)
{
    QPointer<ShopScreenState> self(this);
    QPointer<ApiProvider> p = account();
    if (!p)
        co_return;
    const AppLocalizations *t = texts();
    // Both texts are fetched before the wait, so the result can be told without going back to the
    // localization object afterwards.
    const QString claimed = t->bonusClaimed();
    const QString failed = t->failedToClaimBonus();
    bool ok = false;
    try {
        auto claim = p->catalogueHolder().claimBonus(name);
        // When the claim throws, ok stays false, so the user sees the same message as for a claim
        // that was turned down.
        ok = co_await claim;
    } catch (const std::exception &e) {
        devLog(lcPurchases(), kShopTag + QStringLiteral("bonus claim failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self || !self->live())
        co_return;
    if (ok) {
        tapFeedback();
        QevMessenger::success(this, claimed);
    } else {
        QevMessenger::error(this, failed);
    }
}

QCoro::Task<void> ShopScreenState::renewMembership()
{
    if (!TapThrottle::allow(QStringLiteral("renew_membership_button")))
        co_return;
    tapFeedback();
    ApiProvider *p = account();
    if (!p || !nonEmptyList(p->catalogueHolder().products()))
        co_return;
    // Renewal offers the dearest plan on the list and then follows the same route as a tap on a
    // plan card.
    const Json plan = dearestPlan(buildPlanList(p->catalogueHolder().products()));
    if (!plan.is_null())
        onPlanSelected(plan);
}

QCoro::Task<void> ShopScreenState::upgradeFromTrial()
{
    if (!TapThrottle::allow(QStringLiteral("trial_upgrade_button")))
        co_return;
    tapFeedback();
    ApiProvider *p = account();
    if (!p)
        co_return;
    // Unlike renewMembership(), which ends quietly without products, this tells the user that
    // there is nothing to choose yet.
    if (!nonEmptyList(p->catalogueHolder().products())) {
        QevMessenger::info(this, QStringLiteral("No upgrade packages are available yet."));
        co_return;
    }
    const Json plan = dearestPlan(buildPlanList(p->catalogueHolder().products()));
    if (!plan.is_null())
        onPlanSelected(plan);
}

QCoro::Task<void> ShopScreenState::showShareBonusDetails(QString name)
{
    QPointer<ShopScreenState> self(this);
    const auto found = std::find_if(bonusCards().begin(), bonusCards().end(), [&](const QVariant &card) {
        return card.toMap().value(QStringLiteral("name")).toString() == name;
    });
    if (found == bonusCards().end())
        co_return;
    const AppLocalizations *t = texts();
    // A copy, because rebuild() can replace the cards while the dialog is open, and the same map
    // is still needed for the share panel afterwards.
    const QVariantMap bonus = found->toMap();
    const QStringList steps{t->shareBonusStep1(), t->shareBonusStep2(), t->shareBonusStep3(),
                            t->shareBonusStep4(), t->shareBonusStep5(), t->shareBonusStep6()};
    auto details = showDialogView(this, QStringLiteral("ShareBonusDetails.qml"),
                                  {{QStringLiteral("bonus"), bonus}, {QStringLiteral("steps"), steps}});
    const QVariant answer = co_await details;
    // Only the answer "share" continues; closing the dialog in another way ends here.
    if (!self || answer.toString() != QLatin1String("share"))
        co_return;
    // Copied before the call, so the panel function in use stays whole even if setSharePanel()
    // replaces the slot during the wait.
    const SharePanel open = sharePanelSlot();
    if (!open)
        co_return;
    auto panel = open(this, bonus);
    co_await panel;
}

void ShopScreenState::setSharePanel(SharePanel panel) { sharePanelSlot() = std::move(panel); }

PlanPurchaseSheetState *ShopScreenState::planSheet() const { return m_planSheet; }

} // namespace tv
