// The App Store purchase client over the host's store channel and the store stand-in with the
// catalogue the bundle ships, and its hand-over of the transaction to the fake backend.
#include "store_purchase_fixture.h"

namespace tv {
namespace {

TEST_F(StorePurchaseTest, PurchaseOutcomesOfTheShippedCatalogue)
{
    struct Case {
        const char *sku;
        bool transaction;
        const char *logged; // the line that tells what happened
    };
    const Case cases[] = {
        {kYear, true, "[AppleIAP] Purchase completed"},
        {kMonth, false, "[AppleIAP] Purchase error: VERIFICATION_FAILED - Transaction verification failed: signature mismatch"},
        {kQuarter, false, "[AppleIAP] Purchase completed"},
        {kHalf, false, "[AppleIAP] Purchase completed"},
        {kTwoYear, false, "[AppleIAP] Purchase error: PURCHASE_ERROR - store unreachable"},
        {"VORMELINDQUATHESPORALIXNOPE", false,
         "[AppleIAP] Purchase error: PRODUCT_NOT_FOUND - Product not found: VORMELINDQUATHESPORALIXNOPE"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        const auto id = test::awaitTask(iap->purchase(QString::fromLatin1(c.sku)));
        EXPECT_EQ(id.has_value(), c.transaction) << c.sku;
        EXPECT_TRUE(log.contains(QString::fromLatin1("[AppleIAP] Starting purchase for: ") + c.sku)) << c.sku;
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.sku;
        if (id) {
            // The answer is the ledger's transaction, as decimal text, left unfinished until
            // the backend has verified it.
            const auto ledger = store->transactions();
            ASSERT_FALSE(ledger.empty());
            EXPECT_EQ(*id, QString::number(ledger.back().id));
            EXPECT_FALSE(ledger.back().finished);
        }
    }
    // Only the verified purchase and the unverified one made transactions.
    EXPECT_EQ(store->transactions().size(), 2u);
    // Bought for no order: the store's own answers are what this case looks at.
    charges->skipSoFar();

    const auto product = test::awaitTask(iap->queryProduct(QString::fromLatin1(kYear)));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->id, kYear);
    EXPECT_EQ(product->displayPrice, "A$79.99");
    EXPECT_FALSE(test::awaitTask(iap->queryProduct(QStringLiteral("VORMELINDQUATHESPORALIXNOPE"))));
}

TEST_F(StorePurchaseTest, PaysTheOrderWithTheTransaction)
{
    StoreHandOverRequest r = request();
    r.promoCode = QStringLiteral("SAVE20");
    const StoreHandOverResult result = pay(r);
    EXPECT_EQ(result.outcome, Outcome::Paid) << result.errorText.toStdString();
    EXPECT_TRUE(result.errorText.isEmpty());
    EXPECT_EQ(result.status, "succeeded");
    ASSERT_TRUE(result.transactionId);
    EXPECT_EQ(*result.transactionId, QString::number(store->transactions().back().id));

    const auto sent = backend.lastRequest("/payment");
    ASSERT_TRUE(sent);
    const Json body = sent->json();
    EXPECT_EQ(body["id"], "ord-5002");
    EXPECT_EQ(body["method"], "apple");
    EXPECT_EQ(body["token"], result.transactionId->toStdString());
    EXPECT_EQ(body["promo_code"], "SAVE20");
    EXPECT_EQ(FakeBackend::bearerOf(*sent), FakeBackend::kMemberToken);
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/ord-5002"), 1);
    EXPECT_EQ(orderStatus("ord-5002"), "completed");
    EXPECT_FALSE(iap->holdsTransaction("ord-5002"));
    EXPECT_TRUE(store->transactions().back().finished);
}

TEST_F(StorePurchaseTest, NothingIsSentWithoutATransaction)
{
    struct Case {
        const char *sku;
        std::optional<QString> token;
        Outcome outcome;
        QString text;
        bool withAccount = true; // without it a held transaction could never be handed over again
    };
    const QString token = QString::fromLatin1(FakeBackend::kMemberToken);
    const Case cases[] = {
        {kYear, token, Outcome::SessionExpired, texts()->sessionExpired(), false},
        {kQuarter, token, Outcome::NotPurchased, texts()->purchaseCancelledOrFailed()},
        {kHalf, token, Outcome::NotPurchased, texts()->purchaseCancelledOrFailed()},
        {kMonth, token, Outcome::NotPurchased, texts()->purchaseCancelledOrFailed()},
        {"VORMELINDQUATHESPORALIXNOPE", token, Outcome::NotPurchased, texts()->purchaseCancelledOrFailed()},
        {"", token, Outcome::ProductUnavailable, texts()->productUnavailableForApplePay()},
        {kYear, std::nullopt, Outcome::SessionExpired, texts()->sessionExpired()},
        {kYear, QString(), Outcome::SessionExpired, texts()->sessionExpired()},
    };
    for (const Case &c : cases) {
        StoreHandOverRequest r = request(c.sku);
        r.authToken = c.token;
        if (!c.withAccount)
            r.accountKey.clear();
        const std::size_t bought = store->transactions().size();
        const StoreHandOverResult result = pay(r);
        if (!c.withAccount) {
            EXPECT_EQ(store->transactions().size(), bought) << "no charge without the account";
        }
        EXPECT_EQ(result.outcome, c.outcome) << c.sku;
        EXPECT_EQ(result.errorText, c.text) << c.sku;
        EXPECT_FALSE(iap->holdsTransaction("ord-5002")) << c.sku;
    }
    EXPECT_EQ(backend.requestCount("/payment"), 0);
    EXPECT_EQ(orderStatus("ord-5002"), "pending");
}

// A paid store transaction whose hand-over fails is kept; the retry sends that same transaction
// instead of buying again, and only a paid answer lets it go.
TEST_F(StorePurchaseTest, AFailedHandOverKeepsTheTransactionForTheRetry)
{
    struct Case {
        const char *what;
        std::function<void()> breakIt;
        Outcome outcome;
    };
    const Case cases[] = {
        {"server error", [&] { backend.failRoute("POST", "/payment", 500); }, Outcome::Refused},
        {"connection dropped", [&] { backend.overrideRoute("POST", "/payment", test::reply(200, Json::object()).dropped()); },
         Outcome::Refused},
        {"not verified yet",
         [&] {
             backend.overrideRoute("POST", "/payment",
                                   test::reply(200, Json{{"code", 0}, {"message", ""}, {"data", {{"status", "pending"}}}}));
         },
         Outcome::NotVerified},
    };
    for (const Case &c : cases) {
        resetBackend(c.what);
        member = backend.account(FakeBackend::kMemberEmail);
        const std::size_t bought = store->transactions().size();
        const int sent = backend.requestCount("POST", "/payment");
        const int confirmed = backend.requestCount("PUT", "/confirm/order/ord-5002");
        c.breakIt();
        const StoreHandOverResult failed = pay(request());
        EXPECT_EQ(failed.outcome, c.outcome) << c.what;
        EXPECT_FALSE(failed.errorText.isEmpty()) << c.what;
        ASSERT_TRUE(failed.transactionId) << c.what;
        EXPECT_EQ(iap->heldTransaction("ord-5002"), failed.transactionId) << c.what;
        EXPECT_FALSE(store->transactions().back().finished) << c.what;
        EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/ord-5002"), confirmed) << c.what;
        if (c.outcome == Outcome::NotVerified) {
            EXPECT_EQ(failed.errorText, texts()->paymentVerificationFailed() + ": pending");
        }

        backend.clearKnobs();
        const StoreHandOverResult retried = pay(request());
        EXPECT_EQ(retried.outcome, Outcome::Paid) << c.what;
        EXPECT_EQ(retried.transactionId, failed.transactionId) << c.what;
        EXPECT_EQ(store->transactions().size(), bought + 1) << c.what << ": bought once";
        const auto last = backend.lastRequest("/payment");
        ASSERT_TRUE(last);
        EXPECT_EQ(last->json()["token"], failed.transactionId->toStdString()) << c.what;
        EXPECT_EQ(backend.requestCount("POST", "/payment"), sent + 2) << c.what;
        EXPECT_EQ(orderStatus("ord-5002"), "completed") << c.what;
        EXPECT_FALSE(iap->holdsTransaction("ord-5002")) << c.what;
        EXPECT_TRUE(store->transactions().back().finished) << c.what;
    }
}

// The server took the transaction but its answer was lost: the order the server now lists as
// paid has it, so the transaction is not held (it would block every later purchase).
TEST_F(StorePurchaseTest, ALostAnswerForAnOrderTheServerShowsAsPaidReleasesTheTransaction)
{
    backend.overrideRoute("POST", "/payment", [this](const test::TestRequest &) {
        for (Json &o : (*member)["orders"])
            if (o["id"] == "ord-5002")
                o["status"] = "completed";
        return test::reply(200, Json::object()).dropped();
    });
    const StoreHandOverResult result = pay(request());
    EXPECT_EQ(result.outcome, Outcome::Paid) << result.errorText.toStdString();
    ASSERT_TRUE(result.transactionId);
    EXPECT_FALSE(iap->holdsTransaction("ord-5002"));
    EXPECT_TRUE(store->transactions().back().finished);
    // Once before buying (the order is pending), once after the lost answer.
    EXPECT_EQ(backend.requestCount("GET", "/order"), 2);
}

// The language changes while the backend verifies: the texts the purchase started with are
// freed, and what it then says comes in the new language.
TEST_F(StorePurchaseTest, ALanguageChangeDuringTheHandOverSpeaksTheNewLanguage)
{
    const QString english = texts()->paymentVerificationFailed();
    backend.overrideRoute("POST", "/payment", [](const test::TestRequest &) {
        Localization::instance()->setLocaleCode("de");
        return test::reply(200, Json{{"code", 0}, {"message", ""}, {"data", {{"status", "pending"}}}});
    });
    const StoreHandOverResult result = pay(request());
    const QString german = texts()->paymentVerificationFailed();
    Localization::resetForTests();
    EXPECT_EQ(result.outcome, Outcome::NotVerified);
    EXPECT_NE(german, english);
    EXPECT_EQ(result.errorText, german + ": pending");
}

// Two instances of the app share the held file: neither buys while the other holds a purchase,
// and what one releases is gone for the other too.
TEST_F(StorePurchaseTest, TwoInstancesShareTheHeldPurchases)
{
    AppleIAP other(messenger); // made before anything was held
    backend.failRoute("POST", "/payment", 500);
    const StoreHandOverResult failed = pay(request());
    ASSERT_TRUE(failed.transactionId);
    EXPECT_TRUE(other.holdsTransaction("ord-5002"));

    const std::size_t bought = store->transactions().size();
    StoreHandOverRequest another = request(kYear);
    another.orderId = QStringLiteral("ord-9001");
    const StoreHandOverResult refused = test::awaitTask(other.purchaseAndHandOver(another, client, texts()));
    EXPECT_EQ(refused.outcome, Outcome::EarlierHeld);
    EXPECT_EQ(store->transactions().size(), bought);

    backend.clearKnobs();
    const StoreHandOverResult credited = test::awaitTask(other.purchaseAndHandOver(request(), client, texts()));
    EXPECT_EQ(credited.outcome, Outcome::Paid);
    EXPECT_FALSE(iap->holdsTransaction("ord-5002"));
    EXPECT_TRUE(iap->heldOrders(memberKey()).empty());
}

// A held file that cannot be read is kept aside, not written over by the next purchase.
TEST_F(StorePurchaseTest, AnUnreadableHeldFileIsSetAside)
{
    iap.reset();
    {
        QFile broken(dir.filePath(QStringLiteral("held.json")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{\"\": {\"ord-1\": {\"transaction\": \"t-1\"");
    }
    iap = std::make_unique<AppleIAP>(messenger);
    EXPECT_EQ(pay(request()).outcome, Outcome::Paid);
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("held.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains("t-1"));
}

TEST_F(StorePurchaseTest, InitializeAsksTheHostUntilTheStoreIsAvailable)
{
    Messenger own;
    test::FakeHost host(own);
    AppleIAP client(own);
    const QString channel = QString::fromLatin1(AppleIAP::kChannel);

    setDirectDistribution(true);
    EXPECT_FALSE(test::awaitTask(client.initialize()));
    EXPECT_FALSE(test::awaitTask(client.purchase(QString::fromLatin1(kYear))));
    setDirectDistribution(false);
    EXPECT_EQ(host.calls(channel).size(), 0);

    host.answer(channel, "isAvailable", false);
    EXPECT_FALSE(test::awaitTask(client.initialize()));
    host.answer(channel, "isAvailable", nullptr);
    EXPECT_FALSE(test::awaitTask(client.initialize()));
    host.fail(channel, "isAvailable", "BROKEN", "no store");
    EXPECT_FALSE(test::awaitTask(client.initialize()));
    EXPECT_FALSE(client.initialized());
    // Not available: the hand-over stops before any purchase.
    StoreHandOverRequest r = request();
    const StoreHandOverResult result = test::awaitTask(client.purchaseAndHandOver(r, this->client, texts()));
    EXPECT_EQ(result.outcome, Outcome::StoreUnavailable);
    EXPECT_EQ(result.errorText, texts()->appleInAppPurchaseUnavailable());
    EXPECT_EQ(host.callCount(channel, "purchase"), 0);

    host.answer(channel, "isAvailable", true);
    EXPECT_TRUE(test::awaitTask(client.initialize()));
    EXPECT_TRUE(client.initialized());
    const int asked = host.callCount(channel, "isAvailable");
    LogCapture log;
    EXPECT_TRUE(test::awaitTask(client.initialize()));
    EXPECT_EQ(host.callCount(channel, "isAvailable"), asked);
    EXPECT_TRUE(log.contains("[AppleIAP] Already initialized, skipping"));
}

// The held purchase is credited in the background (a session change) while the checkout still
// offers Retry: neither the retry nor a new purchase of that order charges the store again.
TEST_F(StorePurchaseTest, ATapAfterABackgroundCreditNeverBuysAgain)
{
    struct Case {
        const char *tap;
        std::function<StoreHandOverResult()> run;
    };
    const Case cases[] = {
        {"retry of the hand-over", [&] { return test::awaitTask(iap->handOverAgain(request(), client, texts())); }},
        {"a new purchase", [&] { return pay(request()); }},
    };
    for (const Case &c : cases) {
        resetBackend(c.tap);
        member = backend.account(FakeBackend::kMemberEmail);
        const std::size_t bought = store->transactions().size();
        const int sent = backend.requestCount("POST", "/payment");
        ASSERT_FALSE(leaveHeld().isEmpty()) << c.tap;
        AppleIAP background(messenger);
        EXPECT_EQ(handOverHeld(background).credited, 1) << c.tap;
        ASSERT_FALSE(iap->holdsTransaction("ord-5002")) << c.tap;

        const StoreHandOverResult result = c.run();
        EXPECT_EQ(result.outcome, Outcome::Paid) << c.tap << ": " << result.errorText.toStdString();
        EXPECT_EQ(store->transactions().size(), bought + 1) << c.tap << ": one store charge for the order";
        EXPECT_EQ(backend.requestCount("POST", "/payment"), sent + 2) << c.tap;
        EXPECT_EQ(orderStatus("ord-5002"), "completed") << c.tap;
    }
}

// Before the store sheet opens the order must be pending on the server; a retry with nothing
// held never buys, whatever the server says.
TEST_F(StorePurchaseTest, NothingIsBoughtForAnOrderThatIsNotPending)
{
    struct Case {
        const char *what;
        std::function<void()> change;
        Outcome bought;  // purchaseAndHandOver
        Outcome retried; // handOverAgain
    };
    const Case cases[] = {
        {"paid already", [&] { (*order("ord-5002"))["status"] = "completed"; }, Outcome::Paid, Outcome::Paid},
        {"expired", [&] { (*order("ord-5002"))["status"] = "expired"; }, Outcome::NotPending, Outcome::HandOverFailed},
        {"deleted on the server", [&] { dropOrder("ord-5002"); }, Outcome::NotPending, Outcome::HandOverFailed},
        {"listing fails", [&] { backend.failRoute("GET", "/order", 503); }, Outcome::OrderCheckFailed, Outcome::HandOverFailed},
    };
    for (const Case &c : cases) {
        resetBackend(c.what);
        backend.clearKnobs();
        member = backend.account(FakeBackend::kMemberEmail);
        c.change();
        const StoreHandOverResult bought = pay(request());
        EXPECT_EQ(bought.outcome, c.bought) << c.what;
        if (c.bought == Outcome::NotPending) {
            EXPECT_EQ(bought.errorText, texts()->orderNoLongerPayable()) << c.what;
        }
        // Nothing was charged, and the text says so (not the failure after a charge).
        if (c.bought == Outcome::OrderCheckFailed) {
            EXPECT_EQ(bought.errorText, texts()->storeOrderCheckFailed()) << c.what;
            EXPECT_NE(bought.errorText, texts()->appleInAppPurchaseFailed()) << c.what;
        }
        EXPECT_EQ(test::awaitTask(iap->handOverAgain(request(), client, texts())).outcome, c.retried) << c.what;
        EXPECT_TRUE(store->transactions().empty()) << c.what;
        EXPECT_EQ(backend.requestCount("POST", "/payment"), 0) << c.what;
        EXPECT_FALSE(iap->holdsTransaction("ord-5002")) << c.what;
    }
}

// A bought purchase the backend verified is paid even when the order's confirmation breaks: the
// retry then never buys again.
TEST_F(StorePurchaseTest, AVerifiedPurchaseWhoseConfirmationBreaksIsPaid)
{
    // A confirmation whose data cannot be read throws in the client.
    backend.overrideRoute("PUT", "/confirm/order/ord-5002", test::reply(200, Json{{"code", 0}, {"data", "garbled"}}));
    const StoreHandOverResult result = pay(request());
    EXPECT_EQ(result.outcome, Outcome::Paid) << result.errorText.toStdString();
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/ord-5002"), 1);
    EXPECT_FALSE(iap->holdsTransaction("ord-5002"));
    EXPECT_TRUE(store->transactions().back().finished);
    EXPECT_EQ(test::awaitTask(iap->handOverAgain(request(), client, texts())).outcome, Outcome::Paid);
    EXPECT_EQ(store->transactions().size(), 1u);
}

// The running purchase is marked in the shared file before the store sheet opens: another
// instance treats the order as held (no second purchase, no delete) until it ends or its process
// is gone.
TEST_F(StorePurchaseTest, ARunningPurchaseHoldsItsOrderInEveryInstance)
{
    std::vector<std::pair<MethodCall, MethodResult>> sheet;
    messenger.setCallHandler(QString::fromLatin1(AppleIAP::kChannel), [&](const MethodCall &call, MethodResult result) {
        if (call.method == QLatin1String("purchase"))
            sheet.emplace_back(call, result);
        else
            bridge->handleCall(call, result);
    });
    AppleIAP other(messenger);
    auto first = std::make_shared<test::detail::AwaitState<StoreHandOverResult>>();
    test::detail::runInto(iap->purchaseAndHandOver(request(), client, texts()), first);
    ASSERT_TRUE(test::waitUntil([&] { return !sheet.empty(); }));

    EXPECT_TRUE(other.purchaseRunning("ord-5002"));
    EXPECT_TRUE(other.holdsTransaction("ord-5002"));
    const Json mark = readJson(QStringLiteral("held.json"))[memberKey().toStdString()]["ord-5002"]["running"];
    EXPECT_EQ(mark["pid"], QCoreApplication::applicationPid());
    // Neither this order nor another one of the account is bought meanwhile.
    StoreHandOverRequest another = request();
    another.orderId = QStringLiteral("ord-9001");
    for (const StoreHandOverRequest &r : {request(), another}) {
        const StoreHandOverResult refused = test::awaitTask(other.purchaseAndHandOver(r, client, texts()));
        EXPECT_EQ(refused.outcome, Outcome::EarlierHeld) << r.orderId.toStdString();
        EXPECT_EQ(refused.errorText, texts()->earlierStorePurchaseHeld());
    }
    EXPECT_EQ(sheet.size(), 1u);

    bridge->handleCall(sheet.front().first, sheet.front().second);
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->value->outcome, Outcome::Paid);
    EXPECT_FALSE(other.purchaseRunning("ord-5002"));
    EXPECT_FALSE(other.holdsTransaction("ord-5002"));
    EXPECT_EQ(readJson(QStringLiteral("held.json")), Json::object());
    EXPECT_EQ(store->transactions().size(), 1u);

    // Marks of processes that are gone (ended, or the pid reused by another) hold nothing.
    const qint64 endedPid = test::endedProcessId();
    ASSERT_GT(endedPid, 0);
    struct Case {
        const char *what;
        Json running;
        bool holds;
    };
    Json reused = mark;
    reused["started"] = "1";
    Json ended_ = mark;
    ended_["pid"] = endedPid;
    const Case cases[] = {{"alive", mark, true}, {"ended", ended_, false}, {"pid reused", reused, false}};
    for (const Case &c : cases) {
        Json held = Json::object();
        held[memberKey().toStdString()]["ord-9001"]["running"] = c.running;
        writeHeld(held);
        EXPECT_EQ(other.holdsTransaction("ord-9001"), c.holds) << c.what;
        EXPECT_EQ(other.purchaseRunning("ord-9001"), c.holds) << c.what;
        EXPECT_EQ(other.heldOrders(memberKey()).empty(), !c.holds) << c.what;
    }
}

// A damaged refusal file is moved aside, as the held file is, so its records survive the next
// refusal.
TEST_F(StorePurchaseTest, ADamagedRefusalFileKeepsItsRecords)
{
    const QByteArray damaged[] = {"[{\"order\": \"ord-1\", \"transaction\": \"t-1\"",
                                  "{\"order\": \"ord-1\", \"transaction\": \"t-1\"}"};
    for (const QByteArray &content : damaged) {
        resetBackend(content.constData());
        backend.clearKnobs();
        member = backend.account(FakeBackend::kMemberEmail);
        for (const QString &old : QDir(dir.path()).entryList({QStringLiteral("refused_transactions.json*")}))
            QFile::remove(dir.filePath(old));
        {
            QFile file(dir.filePath(QStringLiteral("refused_transactions.json")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QString transaction = leaveHeld();
        ASSERT_FALSE(transaction.isEmpty());
        backend.rejectReceipt(transaction);
        ASSERT_EQ(handOverHeld(*iap).refusedTexts.size(), 1) << content.constData();

        const Json kept = readJson(QStringLiteral("refused_transactions.json"));
        ASSERT_EQ(kept.size(), 1u) << content.constData();
        EXPECT_EQ(kept[0]["transaction"], transaction.toStdString());
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("refused_transactions.json.unreadable-*")});
        ASSERT_EQ(aside.size(), 1) << content.constData();
        QFile earlier(dir.filePath(aside.front()));
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), content);
    }
}

// Nothing is bought unless its mark is on disk: with the data folder unwritable or full the store
// is not opened, and the text names the folder.
TEST_F(StorePurchaseTest, AFolderThatCannotTakeTheMarkOpensNoStore)
{
    struct Case {
        const char *what;
        QString heldFile;
        bool full;
    };
    {
        QFile blocker(dir.filePath(QStringLiteral("blocked")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    }
    const Case cases[] = {
        {"folder cannot be made", dir.filePath(QStringLiteral("blocked/storekit/held.json")), false},
        {"disk full", dir.filePath(QStringLiteral("full/held.json")), true},
    };
    int purchases = 0;
    messenger.setCallHandler(QString::fromLatin1(AppleIAP::kChannel), [&](const MethodCall &call, MethodResult result) {
        purchases += call.method == QLatin1String("purchase") ? 1 : 0;
        bridge->handleCall(call, result);
    });
    for (const Case &c : cases) {
        AppleIAP::setHeldFile(c.heldFile);
        AppleIAP unwritable(messenger);
        std::optional<test::DiskFull> full;
        if (c.full) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(c.heldFile).absolutePath()));
            full.emplace();
        }
        const StoreHandOverResult result = test::awaitTask(unwritable.purchaseAndHandOver(request(), client, texts()));
        full.reset();
        EXPECT_EQ(result.outcome, Outcome::NotRecorded) << c.what;
        EXPECT_EQ(result.errorText, texts()->storePurchaseNotRecorded(QFileInfo(c.heldFile).absolutePath())) << c.what;
        EXPECT_TRUE(result.errorText.contains(QFileInfo(c.heldFile).absolutePath())) << c.what;
        EXPECT_FALSE(unwritable.purchaseRunning("ord-5002")) << c.what;
    }
    EXPECT_EQ(purchases, 0);
    EXPECT_TRUE(store->transactions().empty());
    EXPECT_EQ(backend.requestCount("/payment"), 0);
    EXPECT_EQ(orderStatus("ord-5002"), "pending");
}

} // namespace
} // namespace tv
