// The store packaging's checkout against the store stand-in and the fake backend: the purchase,
// its hand-over and retry, held purchases across closes, restarts, sign-ins and instances, and
// what the user is told when a purchase is credited or refused outside the checkout.
#include "store_checkout_fixture.h"

using namespace tv;
using namespace tv::test;

namespace {

TEST_F(StoreCheckoutTest, PaysTheOrderThroughTheStore)
{
    signIn();
    ASSERT_TRUE(open());
    const QString id = orderId();
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::success)) << state()->labels().errorText().toStdString();
    ASSERT_EQ(store->transactions().size(), 1u);
    const QString bought = QString::number(store->transactions().back().id);
    EXPECT_EQ(state()->storeTransactionId(), bought);
    const auto sent = backend.lastRequest("/payment");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->json()["id"], id.toStdString());
    EXPECT_EQ(sent->json()["method"], "apple");
    EXPECT_EQ(sentToken(), bought);
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/" + id), 1);
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_TRUE(run->result);
}

TEST_F(StoreCheckoutTest, AFailedHandOverKeepsTheTransactionAndTheRetrySendsItAgain)
{
    signIn();
    ASSERT_TRUE(open());
    const QString id = orderId();
    backend.failRoute("POST", "/payment", 500, Json{{"code", 500}, {"message", "Receipt service down"}});
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::error));
    ASSERT_EQ(store->transactions().size(), 1u);
    const QString bought = QString::number(store->transactions().back().id);
    // Paid in the store: the checkout keeps the transaction and the order stays open.
    EXPECT_EQ(state()->storeTransactionId(), bought);
    EXPECT_EQ(AppleIAP::instance().heldTransaction(id), bought);
    EXPECT_EQ(sentToken(), bought);
    EXPECT_EQ(orderStatus(id), "pending");

    backend.clearKnobs();
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::success)) << state()->labels().errorText().toStdString();
    EXPECT_EQ(store->transactions().size(), 1u) << "bought once";
    EXPECT_EQ(sentToken(), bought);
    EXPECT_EQ(backend.requestCount("POST", "/payment"), 2);
    EXPECT_EQ(orderId(), id);
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0);
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
}

TEST_F(StoreCheckoutTest, ClosingDuringTheStorePurchaseKeepsTheOrderAndTheRunningPurchaseCreditsIt)
{
    signIn();
    banners();
    ASSERT_TRUE(open());
    const QString id = orderId();
    state()->promo().setInput("SPRING20");
    awaitTask(state()->promo().apply());
    pay("apple");
    const int memberships = backend.requestCount("GET", "/member");
    const int wallets = backend.requestCount("/wallet");
    // The store has not answered yet: the user closes the checkout.
    ASSERT_EQ(state()->step(), Step::processing);
    ASSERT_TRUE(store->transactions().empty());
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_FALSE(run->result);
    ASSERT_TRUE(waitUntil([&] { return AppleIAP::instance().purchaseRunning(id) == false; }));
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0);
    ASSERT_EQ(store->transactions().size(), 1u);
    EXPECT_EQ(sentToken(), QString::number(store->transactions().back().id));
    EXPECT_TRUE(store->transactions().back().finished);
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    // Credited outside the checkout: the screens are reloaded (the promo's cash-back is in the
    // wallet) and it is said once.
    ASSERT_TRUE(waitUntil([&] { return banners().count(texts().earlierStorePurchaseCredited()) == 1; }));
    EXPECT_GT(backend.requestCount("GET", "/member"), memberships);
    EXPECT_GT(backend.requestCount("/wallet"), wallets);
}

TEST_F(StoreCheckoutTest, AHeldPurchaseOutlivesTheAppAndIsCreditedBeforeAnyNewPurchase)
{
    signIn();
    const QString first = leaveAHeldPurchase();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(store->transactions().size(), 1u);
    const QString bought = QString::number(store->transactions().back().id);
    EXPECT_FALSE(store->transactions().back().finished) << "the store keeps it until the backend has it";
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + first), 0);

    // The App ends; the next one finds the transaction where the first left it.
    AppleIAP::resetInstance();
    EXPECT_EQ(AppleIAP::instance().heldTransaction(first), bought);

    // Buying again hands the earlier purchase over instead of charging a second time.
    ASSERT_TRUE(open());
    const QString second = orderId();
    ASSERT_NE(second, first);
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().errorText(), texts().earlierStorePurchaseCredited());
    EXPECT_EQ(store->transactions().size(), 1u) << "one store charge";
    EXPECT_EQ(sentToken(), bought);
    EXPECT_EQ(backend.lastRequest("/payment")->json()["id"], first.toStdString());
    EXPECT_EQ(orderStatus(first), "completed");
    EXPECT_EQ(orderStatus(second), "pending");
    EXPECT_TRUE(store->transactions().back().finished);
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(first));

    // With nothing held any more the next purchase buys.
    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::selectMethod));
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::success)) << state()->labels().errorText().toStdString();
    EXPECT_EQ(store->transactions().size(), 2u);
}

TEST_F(StoreCheckoutTest, HeldPurchasesAreHandedOverWhenTheAccountSignsIn)
{
    handOverHeldStorePurchases(nullptr); // no holder: nothing to watch
    signIn();
    const QString id = leaveAHeldPurchase();
    ASSERT_FALSE(id.isEmpty());
    AppleIAP::resetInstance();
    handOverHeldStorePurchases(root->apiProvider());
    emit root->apiProvider()->sessionChanged();
    ASSERT_TRUE(waitUntil([&] { return !AppleIAP::instance().holdsTransaction(id); }));
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_EQ(store->transactions().size(), 1u);
}

// A hand-over while another account's sign-in reads its profile goes in the buyer's session, with
// the buyer's token; once the other account is signed in, its session hands over nothing of it.
TEST_F(StoreCheckoutTest, AHandOverDuringAnotherSignInUsesTheBuyersToken)
{
    signIn();
    const QString buyerToken = service->token().value_or(QString());
    const QString id = leaveAHeldPurchase();
    ASSERT_FALSE(id.isEmpty());
    AppleIAP::resetInstance();
    handOverHeldStorePurchases(root->apiProvider());
    const int before = backend.requestCount("POST", "/payment");

    backend.holdRoute("POST", "/user");
    auto signing = root->apiProvider()->login(FakeBackend::kUsername, FakeBackend::kUsernamePassword,
                                              QStringLiteral("Login failed"), QStringLiteral("Connecting"), LoginErrorTexts{});
    ASSERT_TRUE(backend.server().waitForHeld(1));
    emit root->apiProvider()->sessionChanged();
    ASSERT_TRUE(waitUntil([&] { return !AppleIAP::instance().holdsTransaction(id); }));
    backend.clearRoute("POST", "/user");
    backend.server().releaseAll();
    ASSERT_TRUE(awaitTask(std::move(signing)));
    emit root->apiProvider()->sessionChanged();
    settle(50);

    const auto sent = backend.requestsTo("/payment");
    ASSERT_GT(static_cast<int>(sent.size()), before);
    for (std::size_t i = static_cast<std::size_t>(before); i < sent.size(); ++i)
        EXPECT_EQ(FakeBackend::bearerOf(sent[i]), buyerToken);
    EXPECT_EQ(orderStatus(id), "completed");
}

// The store purchase ends after the user closed the checkout and signed in as another account:
// the purchase stays held for the account that bought it and is handed over when that account
// signs in again; the signed-in account's session keeps its own token meanwhile.
TEST_F(StoreCheckoutTest, APurchaseEndingAfterAnotherSignInWaitsForItsBuyer)
{
    signIn();
    handOverHeldStorePurchases(root->apiProvider());
    const QString buyer = root->apiProvider()->userId();
    // The store's purchase sheet stays up until the test lets it answer.
    std::vector<std::pair<MethodCall, MethodResult>> waiting;
    Messenger::instance().setCallHandler(QString::fromLatin1(AppleIAP::kChannel),
                                         [&](const MethodCall &call, MethodResult result) {
                                             if (call.method == QLatin1String("purchase"))
                                                 waiting.emplace_back(call, result);
                                             else
                                                 bridge->handleCall(call, result);
                                         });
    ASSERT_TRUE(open());
    const QString id = orderId();
    pay("apple");
    ASSERT_TRUE(waitUntil([&] { return !waiting.empty(); }));
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));

    const auto login = [&](const char *identifier, const char *password) {
        return awaitTask(root->apiProvider()->login(identifier, password, QStringLiteral("Login failed"),
                                                    QStringLiteral("Connecting"), LoginErrorTexts{}));
    };
    ASSERT_TRUE(login(FakeBackend::kUsername, FakeBackend::kUsernamePassword));
    const std::optional<QString> pilotToken = service->token();
    ASSERT_TRUE(pilotToken);
    ASSERT_EQ(ApiClient::instance().token(), pilotToken);

    bridge->handleCall(waiting.front().first, waiting.front().second);
    ASSERT_TRUE(waitUntil([&] { return !AppleIAP::instance().purchaseRunning(id); }));
    settle(50);
    ASSERT_EQ(store->transactions().size(), 1u);
    // Not handed over in another account's session, not lost, and that session is untouched.
    EXPECT_EQ(backend.requestCount("POST", "/payment"), 0);
    EXPECT_EQ(AppleIAP::instance().heldOrders(buyer), std::vector<QString>{id});
    EXPECT_EQ(ApiClient::instance().token(), pilotToken);
    EXPECT_EQ(service->token(), pilotToken);

    // The buyer signs in again: the purchase is credited to the buyer's order.
    ASSERT_TRUE(login(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword));
    ASSERT_TRUE(waitUntil([&] { return !AppleIAP::instance().holdsTransaction(id); }));
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_EQ(backend.requestCount("POST", "/payment"), 1);
    EXPECT_EQ(sentToken(), QString::number(store->transactions().back().id));
}

// The hand-over failed and the checkout offers Retry; a session change credits the held purchase
// in the background meanwhile. That is said once with the membership reloaded, and the Retry
// then succeeds without a second store charge.
TEST_F(StoreCheckoutTest, ARetryAfterABackgroundCreditSucceedsWithoutASecondCharge)
{
    signIn();
    handOverHeldStorePurchases(root->apiProvider());
    banners();
    const QString id = failAStorePayment();
    ASSERT_FALSE(id.isEmpty());
    const int memberships = backend.requestCount("GET", "/member");
    emit root->apiProvider()->sessionChanged();
    ASSERT_TRUE(waitUntil([&] { return banners().count(texts().earlierStorePurchaseCredited()) == 1; }));
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    EXPECT_GT(backend.requestCount("GET", "/member"), memberships);
    EXPECT_EQ(orderStatus(id), "completed");

    state()->primaryTapped();
    ASSERT_TRUE(waitForStep(Step::success)) << state()->labels().errorText().toStdString();
    EXPECT_EQ(store->transactions().size(), 1u) << "one store charge";
    EXPECT_EQ(backend.requestCount("POST", "/payment"), 2);
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0);
    settle(50);
    EXPECT_EQ(banners().count(texts().earlierStorePurchaseCredited()), 1);
}

// The server refuses the receipt for good: the checkout names the order and says what to do,
// the hold goes (so the order may be cancelled), and its record stays for support.
TEST_F(StoreCheckoutTest, ARefusalForGoodNamesTheOrderAndLetsItGo)
{
    signIn();
    ASSERT_TRUE(open());
    const QString id = orderId();
    backend.failRoute("POST", "/payment", 400, Json{{"code", 400}, {"message", "Receipt rejected"}});
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().errorText(), texts().storePurchaseRefused(id));
    EXPECT_FALSE(state()->storeTransactionId());
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    ASSERT_EQ(store->transactions().size(), 1u);
    QFile records(AppleIAP::instance().refusedFile());
    ASSERT_TRUE(records.open(QIODevice::ReadOnly));
    const Json kept = Json::parse(records.readAll().toStdString());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["order"], id.toStdString());
    EXPECT_EQ(kept[0]["transaction"], QString::number(store->transactions().back().id).toStdString());
    EXPECT_EQ(kept[0]["message"], "Receipt rejected");

    backend.clearKnobs();
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 1);
    EXPECT_EQ(store->transactions().size(), 1u);
}

// The checkout closes while the hand-over is refused for good: the message still reaches the user.
TEST_F(StoreCheckoutTest, ARefusalAfterTheCheckoutClosedIsToldOutsideIt)
{
    signIn();
    banners();
    ASSERT_TRUE(open());
    const QString id = orderId();
    backend.failRoute("POST", "/payment", 400, Json{{"code", 400}, {"message", "Receipt rejected"}});
    backend.holdRoute("POST", "/payment");
    pay("apple");
    ASSERT_TRUE(backend.server().waitForHeld(1));
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    backend.server().releaseAll();
    ASSERT_TRUE(waitUntil([&] { return banners().count(texts().storePurchaseRefused(id)) == 1; }));
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    ASSERT_EQ(store->transactions().size(), 1u);
    // What the server refused: its receipt.
    backend.rejectReceipt(QString::number(store->transactions().back().id));
}

// Another instance of the app is buying this order in the store (its sheet is up): closing this
// instance's checkout does not delete the order, which the other instance then pays.
TEST_F(StoreCheckoutTest, AnOrderAnotherInstanceIsBuyingIsNotDeletedOnClose)
{
    signIn();
    ASSERT_TRUE(open());
    const QString id = orderId();
    std::vector<std::pair<MethodCall, MethodResult>> sheet;
    Messenger::instance().setCallHandler(QString::fromLatin1(AppleIAP::kChannel),
                                         [&](const MethodCall &call, MethodResult result) {
                                             if (call.method == QLatin1String("purchase"))
                                                 sheet.emplace_back(call, result);
                                             else
                                                 bridge->handleCall(call, result);
                                         });
    AppleIAP other(Messenger::instance());
    StoreHandOverRequest request{id,
                                 plan["apple_sku"].get<std::string>().c_str(),
                                 std::nullopt,
                                 QString::fromLatin1(FakeBackend::kMemberToken),
                                 root->apiProvider()->userId(),
                                 std::nullopt};
    auto buying = std::make_shared<tv::test::detail::AwaitState<StoreHandOverResult>>();
    tv::test::detail::runInto(other.purchaseAndHandOver(request, &ApiClient::instance()), buying);
    ASSERT_TRUE(waitUntil([&] { return !sheet.empty(); }));

    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    settle(50);
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0);
    bridge->handleCall(sheet.front().first, sheet.front().second);
    ASSERT_TRUE(waitUntil([&] { return buying->done; }));
    EXPECT_EQ(buying->value->outcome, StoreHandOverResult::Outcome::Paid);
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_EQ(store->transactions().size(), 1u);
}

// Bought with a promo code, the hand-over failed, and the campaign ended while the purchase was
// held: at the next sign-in it is credited without the promo (the store charged in full), and the
// user is told that the promo no longer applied.
TEST_F(StoreCheckoutTest, AHeldPurchaseWhosePromoWasWithdrawnIsCreditedAndTheUserTold)
{
    signIn();
    const QString id = leaveAHeldPurchase("SPRING20");
    ASSERT_FALSE(id.isEmpty());
    Json &account = *backend.accountForToken(FakeBackend::kMemberToken);
    const Json expiry = account["membership"]["expired_at"];
    const Json balance = account["wallet"]["balance"];
    backend.state()["promo_codes"].erase("SPRING20");
    banners();
    AppleIAP::resetInstance();
    handOverHeldStorePurchases(root->apiProvider());
    emit root->apiProvider()->sessionChanged();
    ASSERT_TRUE(waitUntil([&] { return banners().count(texts().storePromoNoLongerApplied()) == 1; }));
    EXPECT_EQ(banners().count(texts().earlierStorePurchaseCredited()), 1);
    EXPECT_EQ(banners().count(texts().storePurchaseRefused(id)), 0);
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_NE(account["membership"]["expired_at"], expiry) << "the membership is extended";
    EXPECT_EQ(account["wallet"]["balance"], balance) << "no cash-back without the promo";
    EXPECT_EQ(store->transactions().size(), 1u) << "one store charge";
    EXPECT_TRUE(store->transactions().back().finished);
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    EXPECT_FALSE(QFile::exists(AppleIAP::instance().refusedFile()));
}

// The purchase's mark cannot be written (the data folder cannot be made): the store is not opened,
// the checkout names the folder, and the order, bought with nothing, may go.
TEST_F(StoreCheckoutTest, AnUnwritableDataFolderOpensNoStore)
{
    {
        QFile blocker(storeDir.filePath("blocked"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    }
    const QString held = storeDir.filePath("blocked/storekit/held.json");
    AppleIAP::setHeldFile(held);
    AppleIAP::resetInstance();
    signIn();
    ASSERT_TRUE(open());
    const QString id = orderId();
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::error));
    EXPECT_EQ(state()->labels().errorText(), texts().storePurchaseNotRecorded(QFileInfo(held).absolutePath()));
    EXPECT_TRUE(store->transactions().empty());
    EXPECT_EQ(backend.requestCount("POST", "/payment"), 0);
    EXPECT_FALSE(state()->storeTransactionId());
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 1);
}

// The data folder fills once the store has charged, so the held transaction never reaches the
// file, and the hand-over fails: the transaction is kept in the checkout and in the process, so
// Retry credits it, and a close after a failed Retry keeps the order for the next hand-over.
TEST_F(StoreCheckoutTest, APurchaseWhoseFolderFillsAfterTheChargeIsKeptForRetryAndClose)
{
    signIn();
    handOverHeldStorePurchases(root->apiProvider());
    banners();
    std::optional<DiskFull> full;
    fillTheDiskOnceCharged(full);
    struct Case {
        const char *what;
        bool retryCredits;
    };
    for (const Case c : {Case{"retry", true}, Case{"close after a failed retry", false}}) {
        ASSERT_TRUE(open()) << c.what;
        const QString id = orderId();
        const std::size_t bought = store->transactions().size();
        const int sent = backend.requestCount("POST", "/payment");
        // Space comes back by the time the hand-over goes out, which the server fails.
        backend.overrideRoute("POST", "/payment", [&](const TestRequest &) {
            full.reset();
            return reply(500, Json{{"code", 500}, {"message", "Receipt service down"}});
        });
        pay("apple");
        ASSERT_TRUE(waitForStep(Step::error)) << c.what;
        ASSERT_EQ(store->transactions().size(), bought + 1) << c.what;
        const QString transaction = QString::number(store->transactions().back().id);
        ASSERT_FALSE(full) << c.what;
        EXPECT_EQ(state()->storeTransactionId(), transaction) << c.what;
        EXPECT_TRUE(AppleIAP::instance().holdsTransaction(id)) << c.what;

        if (c.retryCredits)
            backend.clearRoute("POST", "/payment");
        state()->primaryTapped();
        if (c.retryCredits) {
            ASSERT_TRUE(waitForStep(Step::success)) << state()->labels().errorText().toStdString();
            EXPECT_EQ(orderStatus(id), "completed");
            EXPECT_EQ(sentToken(), transaction);
            ASSERT_TRUE(waitUntil([&] { return closed(); }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return backend.requestCount("POST", "/payment") == sent + 2; })) << c.what;
            ASSERT_TRUE(waitForStep(Step::error)) << c.what;
            EXPECT_EQ(state()->storeTransactionId(), transaction) << c.what;
            state()->secondaryTapped();
            ASSERT_TRUE(waitUntil([&] { return closed(); })) << c.what;
            EXPECT_EQ(orderStatus(id), "pending") << c.what;
            EXPECT_TRUE(AppleIAP::instance().holdsTransaction(id)) << c.what;
            // The next hand-over of the account's held purchases credits it.
            backend.clearRoute("POST", "/payment");
            emit root->apiProvider()->sessionChanged();
            ASSERT_TRUE(waitUntil([&] { return orderStatus(id) == "completed"; })) << c.what;
            EXPECT_EQ(sentToken(), transaction) << c.what;
            ASSERT_TRUE(waitUntil([&] { return banners().count(texts().earlierStorePurchaseCredited()) == 1; }));
        }
        EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0) << c.what;
        EXPECT_EQ(store->transactions().size(), bought + 1) << c.what << ": one store charge";
        EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id)) << c.what;
    }
}

} // namespace

namespace {

// The member's store purchase is charged and its hand-over fails; another account signs in under
// the open checkout. The checkout ends with the member's session: nothing of the purchase goes out
// with the other account's token, it stays held for the member, and the member's next sign-in
// credits it.
TEST_F(StoreCheckoutTest, ASignInUnderAnOpenCheckoutEndsItAndKeepsThePurchaseForItsBuyer)
{
    signIn();
    handOverHeldStorePurchases(root->apiProvider());
    const QString buyer = root->apiProvider()->userId();
    const QString id = failAStorePayment();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(store->transactions().size(), 1u);
    const QString transaction = QString::number(store->transactions().back().id);
    EXPECT_TRUE(state()->labels().errorText().contains(texts().storePurchaseKept()));
    savePicture("checkout", "store-payment-kept");

    const auto login = [&](const char *identifier, const char *password) {
        return awaitTask(root->apiProvider()->login(identifier, password, QStringLiteral("Login failed"),
                                                    QStringLiteral("Connecting"), LoginErrorTexts{}));
    };
    ASSERT_TRUE(login(FakeBackend::kUsername, FakeBackend::kUsernamePassword));
    const QString other = service->token().value_or(QString());
    ASSERT_FALSE(other.isEmpty());
    // Try Again, had the checkout stayed up.
    if (state())
        state()->primaryTapped();
    settle(100);
    EXPECT_TRUE(closed());
    EXPECT_FALSE(run->result);
    for (const auto &sent : backend.requestsTo("/payment"))
        EXPECT_NE(FakeBackend::bearerOf(sent), other);
    EXPECT_EQ(AppleIAP::instance().heldOrders(buyer), std::vector<QString>{id});
    EXPECT_EQ(orderStatus(id), "pending");
    EXPECT_FALSE(QFile::exists(AppleIAP::instance().refusedFile()));

    ASSERT_TRUE(login(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword));
    ASSERT_TRUE(waitUntil([&] { return orderStatus(id) == "completed"; }));
    EXPECT_EQ(sentToken(), transaction);
    EXPECT_EQ(store->transactions().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return store->transactions().back().finished; }));
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
}

// The data folder fills once the store has charged: the transaction never reaches the held file,
// the hand-over fails, and the process ends before anything is written. The store still has the
// charge unfinished: the next start asks it and credits the order.
TEST_F(StoreCheckoutTest, AChargeWhoseRecordWasNeverWrittenIsFoundInTheStoreAfterARestart)
{
    signIn();
    banners();
    std::optional<DiskFull> full;
    fillTheDiskOnceCharged(full);
    ASSERT_TRUE(open());
    const QString id = orderId();
    backend.failRoute("POST", "/payment", 500, Json{{"code", 500}, {"message", "Receipt service down"}});
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::error));
    ASSERT_TRUE(full);
    ASSERT_EQ(store->transactions().size(), 1u);
    const QString transaction = QString::number(store->transactions().back().id);
    EXPECT_TRUE(state()->labels().errorText().contains(texts().storePurchaseKeptNotRecorded()))
        << state()->labels().errorText().toStdString();
    state()->secondaryTapped();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0);
    // The process ends with the disk still full: what it kept in memory is gone.
    AppleIAP::resetInstance();
    full.reset();
    backend.clearKnobs();
    Messenger::instance().setCallHandler(QString::fromLatin1(AppleIAP::kChannel),
                                         [&](const MethodCall &call, MethodResult result) { bridge->handleCall(call, result); });
    ASSERT_FALSE(AppleIAP::instance().heldTransaction(id));

    handOverHeldStorePurchases(root->apiProvider());
    emit root->apiProvider()->sessionChanged();
    ASSERT_TRUE(waitUntil([&] { return orderStatus(id) == "completed"; }));
    EXPECT_EQ(sentToken(), transaction);
    EXPECT_EQ(store->transactions().size(), 1u) << "one store charge";
    ASSERT_TRUE(waitUntil([&] { return store->transactions().back().finished; }));
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    ASSERT_TRUE(waitUntil([&] { return banners().count(texts().earlierStorePurchaseCredited()) == 1; }));
}

} // namespace

namespace {

// The checkout succeeded and the store's finish failed (or the process ended before it): at the
// next start the store delivers the charge again. It is finished without a second hand-over and
// without telling the user again about a purchase they saw succeed.
TEST_F(StoreCheckoutTest, ACreditTheUserSawIsNotToldAgainAfterARestart)
{
    signIn();
    banners();
    const QString channel = QString::fromLatin1(AppleIAP::kChannel);
    Messenger::instance().setCallHandler(channel, [&](const MethodCall &call, MethodResult result) {
        if (call.method == QLatin1String("finishTransaction"))
            result.error(QStringLiteral("STORE_ERROR"), QStringLiteral("The store ledger cannot be written"));
        else
            bridge->handleCall(call, result);
    });
    ASSERT_TRUE(open());
    const QString id = orderId();
    pay("apple");
    ASSERT_TRUE(waitForStep(Step::success)) << state()->labels().errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_TRUE(run->result);
    ASSERT_EQ(store->transactions().size(), 1u);
    ASSERT_FALSE(store->transactions().back().finished);
    const int sent = backend.requestCount("POST", "/payment");

    // The next start.
    AppleIAP::resetInstance();
    Messenger::instance().setCallHandler(channel,
                                         [&](const MethodCall &call, MethodResult result) { bridge->handleCall(call, result); });
    handOverHeldStorePurchases(root->apiProvider());
    emit root->apiProvider()->sessionChanged();
    ASSERT_TRUE(waitUntil([&] { return store->transactions().back().finished; }));
    settle(100);
    EXPECT_EQ(banners().count(texts().earlierStorePurchaseCredited()), 0) << banners().messages.join(" | ").toStdString();
    EXPECT_EQ(backend.requestCount("POST", "/payment"), sent);
    EXPECT_EQ(orderStatus(id), "completed");
    EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id));
    EXPECT_FALSE(QFile::exists(AppleIAP::instance().creditedFile()));
}

} // namespace

namespace {

// A refusal that does not say the receipt itself is invalid or used may pass: the checkout says
// the charge is kept, Close leaves the order, and the next sign-in credits it once.
TEST_F(StoreCheckoutTest, ARefusalThatMayPassKeepsTheChargeHeldUntilItIsCredited)
{
    signIn();
    handOverHeldStorePurchases(root->apiProvider());
    banners();
    struct Case {
        const char *what;
        int status;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"receipt service busy", 400, 400, "Receipt service busy, please try again"},
        {"receipt not verified yet", 422, 422, "the receipt cannot be verified yet, retry later"},
        {"a success whose body says 400", 200, 400, "Bad request"},
    };
    int credited = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(open()) << c.what;
        const QString id = orderId();
        backend.overrideRoute("POST", "/payment", [&](const TestRequest &) {
            return reply(c.status, Json{{"code", c.code}, {"message", c.message}});
        });
        pay("apple");
        ASSERT_TRUE(waitForStep(Step::error)) << c.what;
        EXPECT_TRUE(state()->labels().errorText().contains(texts().storePurchaseKept()))
            << c.what << ": " << state()->labels().errorText().toStdString();
        EXPECT_FALSE(state()->labels().errorText().contains(texts().storePurchaseRefused(id))) << c.what;
        state()->secondaryTapped();
        ASSERT_TRUE(waitUntil([&] { return closed(); })) << c.what;
        EXPECT_EQ(backend.requestCount("DELETE", "/order/" + id), 0) << c.what;
        EXPECT_TRUE(AppleIAP::instance().holdsTransaction(id)) << c.what;
        EXPECT_FALSE(QFile::exists(AppleIAP::instance().refusedFile())) << c.what;

        backend.clearRoute("POST", "/payment");
        emit root->apiProvider()->sessionChanged();
        ASSERT_TRUE(waitUntil([&] { return orderStatus(id) == "completed"; })) << c.what;
        ASSERT_TRUE(waitUntil([&] { return banners().count(texts().earlierStorePurchaseCredited()) == credited + 1; })) << c.what;
        ++credited;
        EXPECT_TRUE(store->transactions().back().finished) << c.what;
        EXPECT_FALSE(AppleIAP::instance().holdsTransaction(id)) << c.what;
    }
    settle(100);
    EXPECT_EQ(banners().count(texts().earlierStorePurchaseCredited()), credited);
}

} // namespace
