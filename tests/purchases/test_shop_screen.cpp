// The shop in the root view against the fake backend: the purchase paths of signed-out, guest
// and member users in both packagings, the refresh rules, renewal, upgrade, the bonus claim and
// the pictures.
#include "testkit/root_view_fixture.h"

#include "l10n/app_localizations.h"
#include "plans/plan_list.h"
#include "purchases/plan_purchase_sheet.h"
#include "purchases/share_bonus.h"
#include "purchases/shop_screen.h"
#include "core/distribution.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "testkit/keyboard.h"
#include "testkit/refusing_port.h"
#include "session/wallet_holder.h"
#include "session/catalogue_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

// Requests seen by the fake checkout, in the order they came. It is a global because the opener is
// a free function without access to the fixture, so SetUp must empty it or counts would carry over
// between tests.
std::vector<CheckoutRequest> g_checkouts;
// What the fake checkout answers next. An empty optional stands for a checkout that gave no answer
// at all, which differs from an answer with success set to false.
std::optional<Json> g_checkoutAnswer;

// Stands in for the real checkout. It takes the request by value, records it and finishes without
// suspending, so a test decides the outcome through g_checkoutAnswer before the purchase reaches
// this point.
QCoro::Task<std::optional<Json>> recordCheckout(CheckoutRequest request)
{
    g_checkouts.push_back(request);
    // Copied rather than moved out, so the same answer serves each further checkout until a test
    // sets another.
    std::optional<Json> answer = g_checkoutAnswer;
    co_return answer;
}

// Tests write the session with storeSession first and call openShop afterwards, because openShop
// starts the service that restores it. Without a stored session the service would begin signed
// out. Changes to the backend's state that the first load should see also belong before openShop.
class ShopScreenTest : public RootViewTest {
protected:
    void SetUp() override
    {
        RootViewTest::SetUp();
        // The store packaging is the starting point of each test. Those that need the plan sheet
        // switch to direct distribution themselves. This flag, the share flag and the opener are
        // global, so they are set again for each test.
        setDirectDistribution(false);
        setShareBonusPending(false);
        g_checkouts.clear();
        g_checkoutAnswer.reset();
        setCheckoutOpener(recordCheckout);
    }
    void TearDown() override
    {
        // The opener and the packaging flag live outside the fixture, so they are put back here
        // and do not reach tests of other fixtures in the same program.
        setCheckoutOpener({});
        setDirectDistribution(false);
        RootViewTest::TearDown();
    }
    // A session restored from the cache for this token's account.
    void storeSession(const char *token)
    {
        awaitTask(secrets->writeToken(token));
        const Json *account = backend.accountForToken(token);
        // In a helper this assertion returns only from the helper. The test itself goes on, with
        // the token written but no cached user.
        ASSERT_TRUE(account);
        Json user = Json::object();
        // Copies just the fields the backend's account really has. A missing one stays absent in
        // the cached user instead of turning into a null, because a non-const index would create
        // it.
        for (const char *k : {"id", "email", "username", "uuid", "status"})
            if ((*account)["user"].contains(k))
                user[k] = (*account)["user"][k];
        prefs->setString(prefkeys::currentUser, QString::fromStdString(user.dump()));
        noticesAlreadySeen(token);
    }
    // Starts the service, shows the root view and goes to the shop. It returns null when the
    // screen is not found, which is why callers wrap it in ASSERT_TRUE, and it also fills the
    // state member used by the other helpers.
    ShopScreenState *openShop(int w = 1440, int h = 900)
    {
        startService();
        showRoot(w, h);
        appRouter().go("/shop");
        settle(400);
        state = findIn<ShopScreenState>(window->contentItem(), "shop-state");
        // The result of the wait is ignored on purpose: tests with an empty product list never get
        // a card, yet still need the screen. A test that relies on cards must check for them
        // itself.
        if (state)
            waitUntil([&] { return state->isInitialized() && !state->planCards().isEmpty(); });
        return state;
    }
    ApiProvider &account() const { return *root->apiProvider(); }
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }
    QString banner() const { return newestBanner(); }
    // The newest banner, shown or waiting; 0 for none.
    int bannerId() const
    {
        // A waiting banner is newer than the one on show, so its id wins. Comparing ids before and
        // after an action reveals a new banner even when its text equals the previous one.
        BannerHost *host = BannerHost::forWindow(window.get());
        return host->pending() ? host->pending()->id : host->bannerId();
    }
    // Gives the position in planCards(), which is the index productTapped() takes. It returns -1
    // for an unknown id, so the result should be checked where the plan might be absent.
    int cardIndex(const char *id) const
    {
        const QVariantList cards = state->planCards();
        for (int i = 0; i < cards.size(); ++i)
            if (cards[i].toMap()["id"].toString() == id)
                return i;
        return -1;
    }
    QObject *openDialog() const { return state ? state->findChild<QObject *>("app-dialog-sheet") : nullptr; }
    void finishDialog(const QVariant &value)
    {
        // The dialog opens some time after the purchase has started, so it is awaited before it is
        // answered. The value becomes the dialog's result: false declines and true accepts.
        ASSERT_TRUE(waitUntil([&] { return openDialog() != nullptr; }));
        QMetaObject::invokeMethod(openDialog(), "finish", Q_ARG(QVariant, value));
    }
    ShopScreenState *state = nullptr;
};

TEST_F(ShopScreenTest, SignedOutUsersAreAskedToSignIn)
{
    backend.failRoute("POST", "/auth/register", 503); // no silent guest account
    ASSERT_TRUE(openShop());
    // With the guest registration refused, the user stays signed out, but the plans still load and
    // can be tapped.
    EXPECT_EQ(state->membershipView(), "signedOut");
    EXPECT_TRUE(visible("shop-membership-signed-out-state"));
    ASSERT_EQ(state->planCards().size(), 3);
    const int yearly = cardIndex("p-year");
    ASSERT_GE(yearly, 0);

    state->productTapped(yearly);
    // The tap must end in the sign-in banner. The empty checkout list below then shows that it
    // went no further.
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().loginToPurchase(); })) << qPrintable(banner());
    EXPECT_TRUE(g_checkouts.empty());

    // A signed-out bonus card leads to the registration.
    ASSERT_TRUE(waitUntil([&] { return !state->bonusCards().isEmpty(); }));
    // The first card is read only after the wait above, since the bonus list may arrive later than
    // the plans and indexing an empty list is not allowed.
    const QString bonus = state->bonusCards()[0].toMap()["name"].toString();
    state->bonusTapped(bonus);
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/register"; })) << qPrintable(appRouter().path());
}

TEST_F(ShopScreenTest, MemberBuysOneUnitInTheStorePackagingAndIsRefreshedAfterPayment)
{
    storeSession(FakeBackend::kMemberToken);
    // A store price of its own in the display-price table, apart from the product's.
    backend.state()["rule"]["rule"]["display_prices"]["Quarterly"]["ios_onetime"] = 2399;
    ASSERT_TRUE(openShop());
    ASSERT_TRUE(account().isAuthenticated());
    EXPECT_EQ(state->membershipView(), "card");
    // Setting the answer after the shop has opened is early enough, because the opener reads it
    // only when a checkout starts.
    g_checkoutAnswer = Json{{"success", true}, {"order_id", "o-1"}, {"cashback_credited", true}};
    awaitTask(account().walletHolder().loadWallet());
    // A balance above zero makes the later comparison with request.balance meaningful. With an
    // empty wallet, a request that never received the balance would pass as well.
    ASSERT_GT(account().walletHolder().availableBalance(), 0);
    // The store prices arrive with the public rule.
    const int quarterCard = cardIndex("p-quarter");
    ASSERT_TRUE(waitUntil([&] { return !state->planCards()[quarterCard].toMap()["usdPrice"].toString().isEmpty(); }));
    // Both counts are taken before the tap, so the growth checked at the end belongs to what
    // follows the purchase and not to the start-up loads.
    const int members = backend.requestCount("GET", "/member");
    const int orders = backend.requestCount("GET", "/order");

    const int quarterly = cardIndex("p-quarter");
    state->productTapped(quarterly);
    state->productTapped(quarterly); // within the card's interval
    ASSERT_TRUE(waitUntil([&] { return banner() == "Purchase successful"; })) << qPrintable(banner());
    // Two taps but one checkout: the second tap fell within the card's interval and was dropped.
    ASSERT_EQ(g_checkouts.size(), 1u);
    const CheckoutRequest &request = g_checkouts[0];
    EXPECT_EQ(request.quantity, 1);
    EXPECT_EQ(request.plan["id"], "p-quarter");
    EXPECT_EQ(request.plan["quantity"], 1);
    EXPECT_EQ(request.plan["billing"], "onetime");
    // The display-price table's store price, not the product's own.
    EXPECT_EQ(request.plan["display_price"], 2399);
    // One unit at the store price: 2399 x 1. A request still using the product's own price would
    // differ here.
    EXPECT_DOUBLE_EQ(request.amount, 2399);
    EXPECT_DOUBLE_EQ(request.balance, double(account().walletHolder().availableBalance()));
    EXPECT_GT(backend.requestCount("GET", "/member"), members);
    EXPECT_GT(backend.requestCount("GET", "/order"), orders);
    // This answer carries cashback_credited and the user ends up at the wallet. In the direct
    // packaging test the answer has no such field and the user stays on /shop.
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/wallet"; })) << qPrintable(appRouter().path());
}

TEST_F(ShopScreenTest, CheckoutWithoutSuccessEndsQuietly)
{
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    const Json plan = buildShopCardPlan(Json{{"id", "p-month"}, {"name", "Monthly"}, {"price", 999}});
    const int orders = backend.requestCount("GET", "/order");
    // Three answers that must not count as paid: none at all, an explicit false, and the text
    // "true". Only a real boolean true may be taken as success.
    const std::optional<Json> answers[] = {std::nullopt, Json{{"success", false}}, Json{{"success", "true"}}};
    for (const auto &answer : answers) {
        // Each round buys the same plan, so without this reset the second and third would be
        // refused before they reached the checkout and their answers would go untested.
        TapThrottle::resetForTests();
        g_checkoutAnswer = answer;
        EXPECT_FALSE(awaitTask(state->purchasePlan(plan, 2)));
    }
    EXPECT_EQ(g_checkouts.size(), 3u);
    // The amount is the unit price times the quantity: 999 x 2 = 1998.
    EXPECT_DOUBLE_EQ(g_checkouts[0].amount, 1998);
    // Nothing was paid, so the orders are not loaded again, and no banner appears either.
    EXPECT_EQ(backend.requestCount("GET", "/order"), orders);
    EXPECT_TRUE(banner().isEmpty()) << qPrintable(banner());
    // The same plan again within a second is refused.
    EXPECT_FALSE(awaitTask(state->purchasePlan(plan, 1)));
    // The throttle was not reset after the last round. The quantity changed from 2 to 1, yet the
    // call was still refused, so the refusal does not depend on the quantity.
    EXPECT_EQ(g_checkouts.size(), 3u);
}

TEST_F(ShopScreenTest, DirectPackagingOpensThePlanSheetAndBuysTheChosenQuantity)
{
    setDirectDistribution(true);
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    g_checkoutAnswer = Json{{"success", true}};
    state->productTapped(cardIndex("p-month"));
    ASSERT_TRUE(waitUntil([&] { return state->planSheet() != nullptr; }));
    settle(300);
    // Opening the sheet must not start a checkout by itself. In this packaging only the
    // confirmation does.
    EXPECT_TRUE(g_checkouts.empty());
    PlanPurchaseSheetState *sheet = state->planSheet();
    EXPECT_EQ(sheet->quantity(), 1);
    // Choosing 6 and stepping down once leaves 5, so the request proves that both controls act on
    // the same quantity. The amount is then 999 x 5 = 4995.
    sheet->choose(6);
    sheet->decrease();
    sheet->confirm();
    ASSERT_TRUE(waitUntil([&] { return !g_checkouts.empty(); }));
    EXPECT_EQ(g_checkouts[0].quantity, 5);
    EXPECT_EQ(g_checkouts[0].plan["id"], "p-month");
    EXPECT_DOUBLE_EQ(g_checkouts[0].amount, 999 * 5);
    // The sheet goes away after the confirmation, so the local sheet pointer must not be used from
    // here on.
    EXPECT_TRUE(waitUntil([&] { return state->planSheet() == nullptr; })) << "the sheet closes on confirm";
    EXPECT_TRUE(waitUntil([&] { return banner() == "Purchase successful"; }));
    EXPECT_EQ(appRouter().path(), "/shop");
}

// A member buys with the keyboard alone, on the real window: Tab to a plan's button and Enter
// open the plan sheet; in it Space on "+" raises the quantity and Enter on the purchase button
// buys it.
TEST_F(ShopScreenTest, AMemberBuysWithTheKeyboardAlone)
{
    setDirectDistribution(true);
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    g_checkoutAnswer = Json{{"success", true}};
    // Key presses and the focus ring depend on the window being active, so this has to come before
    // the first Tab.
    ASSERT_TRUE(activate(window.get()));
    QQuickItem *card = find("shop-product-p-month");
    QQuickItem *button = card ? findIn(card, "product-card-button") : nullptr;
    // The button is looked up inside its own card, since the other plan cards have a button of the
    // same name.
    ASSERT_TRUE(button);
    ASSERT_TRUE(tabTo(window.get(), button));
    EXPECT_TRUE(focusShows(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state->planSheet() != nullptr; }));
    settle(300);
    PlanPurchaseSheetState *sheet = state->planSheet();
    ASSERT_TRUE(tabTo(window.get(), find("plan-sheet-plus")));
    EXPECT_TRUE(focusShows(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Space);
    // The sheet starts at 1 and a single Space adds one, giving the 2 that the checkout must
    // receive.
    EXPECT_EQ(sheet->quantity(), 2);
    ASSERT_TRUE(tabTo(window.get(), find("plan-sheet-confirm")));
    EXPECT_TRUE(focusShows(window.get()));
    // Checked just before the last Enter, so the purchase can only come from the confirm button
    // and not from an earlier key press.
    EXPECT_TRUE(g_checkouts.empty());
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !g_checkouts.empty(); }));
    EXPECT_EQ(g_checkouts[0].quantity, 2);
    EXPECT_EQ(g_checkouts[0].plan["id"], "p-month");
    EXPECT_TRUE(waitUntil([&] { return state->planSheet() == nullptr; }));
}

TEST_F(ShopScreenTest, PicturesOfTheFocusRing)
{
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    ASSERT_TRUE(activate(window.get()));
    QQuickItem *card = find("shop-product-p-year");
    ASSERT_TRUE(card);
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        // The theme is set in the app theme and in the root's store alike, so the two agree while
        // the pictures are taken.
        root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark : LocalStore::ThemeMode::Light);
        for (QQuickItem *item :
             {findIn(card, "product-card-button"), findIn(card, "product-card-tap"), find("shop-plans-section")}) {
            ASSERT_TRUE(tabTo(window.get(), item));
            // Without a visible ring the picture would be worthless, so the test stops here
            // instead of saving it.
            ASSERT_TRUE(focusShows(window.get()));
            settle(300);
            savePicture("shop", "focus-" + item->objectName());
        }
    }
    // The theme object is shared by the whole program, so it goes back to "system" for the tests
    // that follow.
    AppTheme::instance().setThemeMode("system");
}

TEST_F(ShopScreenTest, GuestMustCreateAnAccountBeforePaying)
{
    storeSession(FakeBackend::kGuestToken);
    ASSERT_TRUE(openShop());
    ASSERT_TRUE(account().isGuest());
    const Json plan = buildShopCardPlan(Json{{"id", "p-month"}, {"name", "Monthly"}, {"price", 999}});
    // The checkout would succeed if it were reached. A guest's purchase that returns false has
    // therefore been stopped before the checkout, not by it.
    g_checkoutAnswer = Json{{"success", true}};

    // Declined.
    auto declined = state->purchasePlan(plan, 1);
    // The purchase is kept as a running task and awaited only after the dialog is answered.
    // Awaiting it first would block, since it is itself waiting for that answer.
    finishDialog(false);
    EXPECT_FALSE(awaitTask(std::move(declined)));
    EXPECT_EQ(appRouter().path(), "/shop");

    // Accepted, but back from the registration still a guest.
    TapThrottle::resetForTests();
    // Same plan as before, hence the throttle reset above. This time the dialog is accepted, so
    // the purchase continues to the registration page and waits for its result.
    auto stillGuest = state->purchasePlan(plan, 1);
    finishDialog(true);
    ASSERT_TRUE(waitUntil([&] { return appRouter().location().uri() == "/register?from=purchase"; }))
        << qPrintable(appRouter().location().uri());
    settle(350);
    // Leaves the registration with the result false while the account is still a guest, so the
    // waiting purchase resumes and gives up.
    appRouter().pop(false);
    EXPECT_FALSE(awaitTask(std::move(stillGuest)));
    // Covers both attempts so far: neither the declined dialog nor the unfinished registration
    // opened a checkout.
    EXPECT_TRUE(g_checkouts.empty());

    // Accepted and registered: the checkout opens for the same plan and quantity.
    TapThrottle::resetForTests();
    auto registered = state->purchasePlan(plan, 4);
    finishDialog(true);
    ASSERT_TRUE(waitUntil([&] { return appRouter().path() == "/register"; }));
    settle(350);
    // The sign-in happens while the purchase is still waiting on the registration page. By the
    // time that page is popped, the account is already a member.
    ASSERT_TRUE(
        awaitTask(account().login(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword, std::nullopt, std::nullopt, {})));
    ASSERT_FALSE(account().isGuest());
    appRouter().pop(true);
    EXPECT_TRUE(awaitTask(std::move(registered)));
    ASSERT_EQ(g_checkouts.size(), 1u);
    EXPECT_EQ(g_checkouts[0].plan["id"], "p-month");
    // The quantity 4 was given before the dialog and the registration, so it has to survive both
    // waits.
    EXPECT_EQ(g_checkouts[0].quantity, 4);
}

TEST_F(ShopScreenTest, RefreshFollowsTheThrottleTheTwoYearPlanAndTheAccount)
{
    useVirtualTime();
    backend.state()["products"] = Json::array();
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    // Turns off the reuse of loaded products. Otherwise a refresh could be served from memory and
    // the request counts would not show whether it reloaded.
    account().timings().productsReuse = Millis(0);
    // The key is filled in after the screen appears, so it is awaited before it is read.
    // Dereferencing the empty optional would be undefined.
    ASSERT_TRUE(waitUntil([&] { return state->identityKey().has_value(); }));
    EXPECT_EQ(*state->identityKey(), "u-100");
    const auto products = [&] { return backend.requestCount("/public/product"); };
    const auto members = [&] { return backend.requestCount("GET", "/member"); };
    // Loads the holder starts in the background land before a count is taken.
    const auto quiet = [&] { settle(300); };

    // Empty products: the first call reloads, one 10 s later does not, one 31 s later does.
    quiet();
    int before = products();
    clock.advance(Millis(31000));
    awaitTask(state->refresh());
    EXPECT_GT(products(), before);
    quiet();
    before = products();
    clock.advance(Millis(10000));
    awaitTask(state->refresh());
    EXPECT_EQ(products(), before);
    // 10 s + 21 s = 31 s since the last reload, so this call is past the interval. The call at 10
    // s did not restart the wait, or only 21 s would have passed.
    clock.advance(Millis(21000));
    awaitTask(state->refresh());
    EXPECT_GT(products(), before);
    EXPECT_EQ(*state->identityKey(), "u-100");

    // A forced refresh also refreshes the membership, throttle or not.
    quiet();
    const int m = members();
    // The clock has not moved since the last reload, so the throttle is still running, and the
    // growing member count is due to the force flag.
    awaitTask(state->refresh(true));
    EXPECT_GT(members(), m);

    // Products without a two-year plan: every call reloads them, throttle or not.
    backend.state()["products"] = Json::array({Json{{"id", "p-1"}, {"name", "Monthly"}, {"price", 999}, {"period", 30}}});
    // Changing the backend alone does not change what the app holds. This forced load brings the
    // new list in before the counts are taken.
    awaitTask(account().catalogueHolder().loadProducts(true));
    ASSERT_EQ(account().catalogueHolder().products().size(), 1u);
    quiet();
    before = products();
    awaitTask(state->refresh());
    awaitTask(state->refresh());
    // Two calls with no time between them give at least two more requests, so the interval does
    // not hold back this case.
    EXPECT_GE(products(), before + 2);

    // With a two-year plan, lists present and the same account: nothing.
    backend.state()["products"].push_back(Json{{"id", "p-2"}, {"name", "Two-Year"}, {"price", 9999}, {"period", 730}});
    // A period of 730 days is 2 x 365. Once the held list contains such a plan, the reason for
    // reloading on every call is gone.
    awaitTask(account().catalogueHolder().loadProducts(true));
    quiet();
    before = products();
    const int m2 = members();
    awaitTask(state->refresh());
    EXPECT_EQ(products(), before);
    EXPECT_EQ(members(), m2);

    // Another account: the membership is refreshed at once and its key remembered.
    ASSERT_TRUE(
        awaitTask(account().login(FakeBackend::kUsername, FakeBackend::kUsernamePassword, std::nullopt, std::nullopt, {})));
    awaitTask(state->refresh());
    EXPECT_GT(members(), m2);
    // The key now belongs to the second account. If the old one were kept, later refreshes would
    // go on seeing a change of account.
    EXPECT_NE(*state->identityKey(), "u-100");
}

// The user's refresh that gets no fresh lists keeps the shown plans and says it failed; one that
// succeeds says nothing.
TEST_F(ShopScreenTest, AFailedRefreshKeepsThePlansAndSaysSo)
{
    struct Case {
        const char *name;
        // A pointer to the text's getter rather than the text itself, so the wording is looked up
        // when the banner is compared.
        QString (AppLocalizations::*says)() const; // null: nothing
        std::function<void(RefusingPort &)> breakIt;
    };
    const std::vector<Case> cases{
        {"answered", nullptr, [](RefusingPort &) {}},
        {"server error", &AppLocalizations::unableToRefreshPlans,
         [this](RefusingPort &) { backend.failRoute("POST", "/public/product", 503); }},
        {"backend gone", &AppLocalizations::serverCannotBeReached,
         [](RefusingPort &port) {
             // Sends the client to a local port that refuses connections, while the fake backend
             // itself keeps running. Restoring the address after the case is then enough to
             // reconnect.
             ApiClient::instance().networkManager().setBaseUrlForTesting(
                 QStringLiteral("https://127.0.0.1:%1/v1").arg(port.port()));
         }},
    };
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    const QVariantList plans = state->planCards();
    ASSERT_FALSE(plans.isEmpty());
    // Each refresh asks the backend, not the replies kept from the start-up.
    ApiClient::instance().timings().entryAgeLimit = Millis(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RefusingPort port;
        c.breakIt(port);
        // The ids are compared because a banner from an earlier case may still be present, and its
        // text alone would not tell whether this refresh added one.
        const int before = bannerId();
        awaitTask(state->onRefresh());
        settle(50);
        if (c.says) {
            EXPECT_GT(bannerId(), before);
            EXPECT_EQ(banner(), (texts().*c.says)());
        } else {
            EXPECT_EQ(bannerId(), before) << qPrintable(banner());
        }
        // The whole card list is compared, so a failed refresh may neither empty the plans nor
        // change any of their shown values.
        EXPECT_EQ(state->planCards(), plans);
        // Both kinds of breakage are undone after each case, whichever one was used, so the next
        // case starts with a working backend.
        backend.clearKnobs();
        ApiClient::instance().networkManager().setBaseUrlForTesting(backend.baseUrl());
    }
}

// The shop opened with the backend gone says so, in a banner and where the plans would be.
TEST_F(ShopScreenTest, AShopOpenedWithTheBackendGoneSaysTheServerCannotBeReached)
{
    storeSession(FakeBackend::kMemberToken);
    // The backend goes before the service starts, so no list was ever loaded. openShop is not used
    // here because it would wait for cards that cannot come, and the banner could be gone by then.
    backend.server().goAway();
    startService();
    showRoot(1440, 900);
    appRouter().go("/shop");
    // The banner hides on its own timer: it is read when it comes. Until then the plans show that
    // they load, never that there are none.
    bool saidNone = false;
    // The condition does two jobs on each poll: it looks for the banner and latches saidNone.
    // Checking the text only at the end would miss a "no products" message that had shown briefly.
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem *text = find("shop-no-plans-text");
            saidNone =
                saidNone || (text && text->isVisible() && text->property("text").toString() == texts().noProductsAvailable());
            return banner() == texts().serverCannotBeReached();
        },
        10000))
        << qPrintable(banner());
    EXPECT_FALSE(saidNone);
    state = findIn<ShopScreenState>(window->contentItem(), "shop-state");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->serverUnreachable());
    EXPECT_TRUE(state->planCards().isEmpty());
    QQuickItem *noPlans = find("shop-no-plans-text");
    ASSERT_TRUE(noPlans);
    // The same text item serves both messages, so its wording and not just its presence has to be
    // checked.
    EXPECT_EQ(noPlans->property("text").toString(), texts().serverCannotBeReached());
    savePicture("shop", "server-unreachable");
}

TEST_F(ShopScreenTest, RouteReturnAndResumeHooks)
{
    useVirtualTime();
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    account().timings().productsReuse = Millis(0);
    // A QPointer becomes null when the screen is destroyed, which lets the check after the pop
    // tell the kept screen from a newly built one.
    QPointer<ShopScreenState> shop(state);
    // Without a two-year plan each refresh reloads the products, so the count shows the calls;
    // time moves past the reply cache before each step.
    const auto products = [&] { return backend.requestCount("/public/product"); };
    // Settles first so that running loads finish at the old time, then jumps 301 s, then settles
    // again so that anything the jump sets off lands before a count is read.
    const auto later = [&] {
        settle(100);
        clock.advance(Millis(301000));
        settle(100);
    };
    later();
    int before = products();
    // The task is kept and not awaited, since the pushed page stays open until the pop further
    // down.
    auto wallet = appRouter().push("/wallet");
    later();
    // While the wallet covers the shop, even a long time causes no reload. Only the return does.
    EXPECT_EQ(products(), before);
    appRouter().pop();
    EXPECT_TRUE(waitUntil([&] { return products() > before; }));
    ASSERT_TRUE(shop) << "the same screen came back";
    // Another change that stays on the shop does not refresh.
    later();
    before = products();
    // Called directly while the path is still /shop, so there is no return from another page to
    // react to.
    state->onRouteChanged();
    settle(200);
    EXPECT_EQ(products(), before);

    // Back in the foreground after a share: the bonuses are reloaded and the flag cleared.
    later();
    const int bonuses = backend.requestCount("GET", "/bonus");
    before = products();
    setShareBonusPending(true);
    state->handleResume();
    EXPECT_TRUE(waitUntil([&] { return backend.requestCount("GET", "/bonus") > bonuses; }));
    EXPECT_FALSE(shareBonusPending());
    settle(100);
    // With the share flag set, resuming reloads only the bonuses. The next resume finds the flag
    // cleared and reloads the products instead.
    EXPECT_EQ(products(), before);
    later();
    state->handleResume();
    EXPECT_TRUE(waitUntil([&] { return products() > before; }));
}

TEST_F(ShopScreenTest, UpgradeWithoutPlansSaysSo)
{
    backend.state()["products"] = Json::array();
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    ASSERT_TRUE(account().catalogueHolder().products().empty());
    EXPECT_TRUE(visible("shop-no-plans"));
    awaitTask(state->upgradeFromTrial());
    EXPECT_TRUE(waitUntil([&] { return banner() == "No upgrade packages are available yet."; })) << qPrintable(banner());
    awaitTask(state->renewMembership());
    settle(100);
    // Covers the upgrade and the renewal alike: with no plan to choose, neither opens a checkout.
    EXPECT_TRUE(g_checkouts.empty());
}

TEST_F(ShopScreenTest, RenewUpgradeAndBonusClaim)
{
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    // The dearest plan goes to the purchase at once in the store packaging, as built by the list.
    awaitTask(state->renewMembership());
    ASSERT_TRUE(waitUntil([&] { return g_checkouts.size() == 1; }));
    EXPECT_EQ(g_checkouts[0].plan["id"], "p-year");
    // Renewal passes the plan as the list built it, without the display price that a tapped card
    // adds, so the amount is the yearly product's own 7999.
    EXPECT_FALSE(g_checkouts[0].plan.contains("display_price"));
    EXPECT_DOUBLE_EQ(g_checkouts[0].amount, 7999);

    // Of equal prices the later plan wins.
    const Json plans =
        Json::array({Json{{"id", "a"}, {"price", 900}}, Json{{"id", "b"}, {"price", 4900}}, Json{{"id", "c"}, {"price", 4900}}});
    // "b" and "c" both cost 4900, and the later one is chosen. An empty list gives null, which a
    // caller must handle before reading an id.
    EXPECT_EQ(ShopScreenState::dearestPlan(plans)["id"], "c");
    EXPECT_TRUE(ShopScreenState::dearestPlan(Json::array()).is_null());

    awaitTask(state->claimBonus("refer_bonus"));
    // Either outcome is accepted. What the test fixes is that the user gets an answer and that one
    // call sends exactly one claim.
    EXPECT_TRUE(waitUntil([&] { return banner() == texts().bonusClaimed() || banner() == texts().failedToClaimBonus(); }));
    EXPECT_EQ(backend.requestCount("POST", "/bonus"), 1);
}

TEST_F(ShopScreenTest, AGuestsLockedBonusShowsButDoesNothing)
{
    storeSession(FakeBackend::kGuestToken);
    ASSERT_TRUE(openShop());
    state->toggleBonuses();
    settle(300);
    QStringList states;
    for (const QVariant &card : state->bonusCards())
        states << card.toMap()["name"].toString() + "=" + card.toMap()["state"].toString();
    // Name and state are joined into one text per card, so a single comparison checks the order,
    // the states and that no other bonus is listed.
    EXPECT_EQ(states, QStringList({"welcome_bonus=available", "review_bonus=locked"}));
    ASSERT_TRUE(visible("shop-bonus-review_bonus"));
    QQuickItem *chip = findIn(find("shop-bonus-review_bonus"), "bonus-card-chip");
    ASSERT_TRUE(chip);
    EXPECT_TRUE(chip->property("text").toString().contains(texts().bonusLocked()))
        << qPrintable(chip->property("text").toString());

    state->bonusTapped("review_bonus");
    // The pause gives a wrongly sent claim time to arrive, as a count read at once could be zero
    // by chance.
    settle(200);
    EXPECT_EQ(backend.requestCount("POST", "/bonus"), 0);
    state->bonusTapped("welcome_bonus");
    // The available bonus does send its claim, so the zero above comes from the lock and not from
    // a tap that has no effect at all.
    EXPECT_TRUE(waitUntil([&] { return backend.requestCount("POST", "/bonus") == 1; }));
}

TEST_F(ShopScreenTest, MembershipCardCountsDownOnTheClock)
{
    useVirtualTime();
    storeSession(FakeBackend::kMemberToken);
    // Read after the switch to virtual time, so the dates below and the countdown run on the same
    // clock.
    const Instant now = Clock::instance().now();
    Json &membership = (*backend.accountForToken(FakeBackend::kMemberToken))["membership"];
    membership["status"] = "active";
    membership["updated_at"] = fromQString(now.addMillis(-20LL * 86'400'000).toIso8601String());
    // The membership ends in 3630 s, which is one hour and 30 s. The extra half minute lets the
    // test approach the one-hour limit from above.
    membership["expired_at"] = fromQString(now.addMillis((3600 + 30) * 1000LL).toIso8601String());
    ASSERT_TRUE(openShop());
    ASSERT_TRUE(waitUntil([&] { return state->membershipView() == "card"; }));
    settle(100);
    // Returns an empty text when the item is missing or hidden, so a vanished line fails the
    // comparison instead of crashing the test.
    const auto remaining = [&] {
        QQuickItem *item = find("shop-membership-remaining");
        return item && item->isVisible() ? item->property("text").toString() : QString();
    };
    const auto pass = [&](std::chrono::seconds by) {
        clock.advance(by);
        settle(30);
    };
    const QString hour = texts().hoursRemaining(1);
    EXPECT_EQ(remaining(), hour);
    pass(std::chrono::seconds(29));
    // 3630 - 29 = 3601 s left, still a full hour. Two more seconds leave 3599 s, or 59 whole
    // minutes, since the seconds are cut off.
    EXPECT_EQ(remaining(), hour);
    pass(std::chrono::seconds(2)); // under an hour now
    EXPECT_EQ(remaining(), texts().minutesRemaining(59));
    pass(std::chrono::seconds(60));
    // 3599 - 60 = 3539 s, which is 58 min 59 s and shows as 58.
    EXPECT_EQ(remaining(), texts().minutesRemaining(58));
    // At the end the card turns into the expired one without a refresh.
    pass(std::chrono::seconds(58 * 60)); // 59 seconds left
    EXPECT_TRUE(visible("shop-membership-active-card"));
    // 59 s were left, so this step ends 1 s past the expiry. The card must change through the
    // clock alone, as nothing here calls a refresh.
    pass(std::chrono::seconds(60));
    EXPECT_EQ(state->membershipCard()["style"].toString(), "expired");
    EXPECT_TRUE(visible("shop-membership-renew"));
    EXPECT_FALSE(visible("shop-membership-active-card"));
}

TEST_F(ShopScreenTest, PlanButtonsSitAtTheBottomOfCardsOfOneRow)
{
    storeSession(FakeBackend::kMemberToken);
    ASSERT_TRUE(openShop());
    settle(300);
    QList<QQuickItem *> cards;
    for (const QVariant &plan : state->planCards())
        cards << find(qPrintable("shop-product-" + plan.toMap()["id"].toString()));
    ASSERT_EQ(cards.size(), 3);
    // One row at this width; the monthly card's extra US-dollar lines make it the tallest.
    QList<qreal> contentHeights;
    for (QQuickItem *card : cards) {
        ASSERT_TRUE(card);
        // Equal y values show that the cards share one row. Only then does the equal height below
        // say anything about stretching.
        EXPECT_EQ(card->y(), cards[0]->y());
        EXPECT_EQ(card->height(), cards[0]->height());
        QQuickItem *button = findIn(card, "product-card-button");
        ASSERT_TRUE(button);
        const QRectF inCard = button->mapRectToItem(card, QRectF(0, 0, button->width(), button->height()));
        // The button's lower edge is measured in the card's own coordinates and must lie 16 above
        // the card's bottom, with half a pixel of tolerance.
        EXPECT_NEAR(inCard.bottom(), card->height() - 16, 0.5) << qPrintable(card->objectName());
        contentHeights << card->implicitHeight();
    }
    // The contents must differ in height. With equal contents the buttons would line up even if no
    // card were stretched.
    EXPECT_GT(*std::max_element(contentHeights.begin(), contentHeights.end()),
              *std::min_element(contentHeights.begin(), contentHeights.end()));
}

TEST_F(ShopScreenTest, IdentityKey)
{
    backend.failRoute("POST", "/auth/register", 503);
    ASSERT_TRUE(openShop());
    // Without an account the key is this fixed text and not an account id such as "u-100".
    EXPECT_EQ(ShopScreenState::identityKeyOf(account()), "authenticated");
}

TEST_F(ShopScreenTest, Pictures)
{
    struct Shot {
        const char *state;
        const char *token; // null: signed out
        const char *status;
        // Days from now to the end of the membership. A negative number puts the end in the past,
        // which makes the "active" status of the last shot an expired one.
        int daysLeft;
    };
    const Shot shots[] = {
        {"signed-out", nullptr, nullptr, 0},
        {"guest", FakeBackend::kGuestToken, nullptr, 0},
        {"member-active", FakeBackend::kMemberToken, "active", 40},
        {"member-trial", FakeBackend::kMemberToken, "trial", 5},
        {"member-expired", FakeBackend::kMemberToken, "active", -3},
    };
    int run = 0;
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            for (const Shot &shot : shots) {
                // Each shot starts from nothing: router, service and backend are reset before the
                // new session is written, so no shot inherits the previous user or membership.
                AppRouter::resetForTests();
                service.reset();
                backend.resetState();
                backend.clearKnobs();
                if (!shot.token)
                    backend.failRoute("POST", "/auth/register", 503);
                if (shot.status) {
                    Json &membership = (*backend.accountForToken(shot.token))["membership"];
                    membership["status"] = shot.status;
                    membership["updated_at"] = fromQString(Instant::nowUtc().addMillis(-20LL * 86'400'000).toIso8601String());
                    // The days are widened to 64 bits before the multiplication: 40 x 86,400,000 =
                    // 3,456,000,000 does not fit in a 32-bit int.
                    membership["expired_at"] =
                        fromQString(Instant::nowUtc().addMillis(std::int64_t(shot.daysLeft) * 86'400'000).toIso8601String());
                }
                // A new file name for each run keeps a stored user from one shot out of the next.
                // This must come before storeSession, which writes into these stores.
                prefs = std::shared_ptr<PreferencesStore>(
                    awaitTask(PreferencesStore::open(dir.filePath(QStringLiteral("prefs-%1.ini").arg(++run)))));
                secrets = std::make_shared<MemorySessionSecrets>();
                if (shot.token)
                    storeSession(shot.token);
                ASSERT_TRUE(openShop(size.width(), size.height())) << shot.state;
                // Possible only after openShop, since the store belongs to the root that it
                // creates.
                root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                         : LocalStore::ThemeMode::Light);
                if (shot.token) {
                    ASSERT_TRUE(waitUntil([&] { return state->membershipView() == "card"; })) << shot.state;
                }
                state->toggleBonuses();
                settle(500);
                savePicture("shop", shot.state);

                if (QString(shot.state) == "member-active") {
                    // Only the plan sheet needs the direct packaging. The flag is switched on
                    // after the shop's own picture and off again so the remaining shots show the
                    // store packaging.
                    setDirectDistribution(true);
                    state->productTapped(cardIndex("p-quarter"));
                    ASSERT_TRUE(waitUntil([&] { return state->planSheet() != nullptr; }));
                    state->planSheet()->choose(3);
                    settle(400);
                    savePicture("plan-sheet", "quarterly");
                    setDirectDistribution(false);
                }
                // The root and window are dropped after each shot so that the next openShop builds
                // them at its own size.
                root.reset();
                window.reset();
                settle(20);
            }
        }
    }
    AppTheme::instance().setThemeMode("system");
}

} // namespace
