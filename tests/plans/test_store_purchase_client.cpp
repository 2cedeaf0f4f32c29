// The App Store purchase client over the host's store channel and the store stand-in with the
// catalogue the bundle ships, and its hand-over of the transaction to the fake backend.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../backend/fake_backend_client_fixture.h"
#include "channels/fake_host.h"
#include "channels/messenger.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "plans/store_purchase_client.h"
#include "testkit/disk_full.h"
#include "testkit/ended_process.h"
#include "core/distribution.h"
#include "storekit/store.h"
#include "storekit_bridge.h"
#include "testkit/store_charges.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

using test::FakeBackend;
using Outcome = StoreHandOverResult::Outcome;

constexpr const char *kYear = "VORMELINDQUATHESPORALIXYEA";
constexpr const char *kMonth = "VORMELINDQUATHESPORALIXMON";
constexpr const char *kQuarter = "VORMELINDQUATHESPORALIXQUA";
constexpr const char *kHalf = "VORMELINDQUATHESPORALIXSEM";
constexpr const char *kTwoYear = "VORMELINDQUATHESPORALIXTWY";

class StorePurchaseTest : public test::FakeBackendClientTest {
protected:
    void SetUp() override
    {
        FakeBackendClientTest::SetUp();
        setDirectDistribution(false);
        // The shipped catalogue, with the outcome of each plan's product set for the test.
        QFile shipped(QStringLiteral(TARNVALE_SHIPPED_CATALOGUE));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        Json catalogue = Json::parse(shipped.readAll().toStdString());
        for (Json &product : catalogue["products"]) {
            const std::string id = product["id"].get<std::string>();
            if (id == kMonth) {
                product["outcome"] = "unverified";
                product["reason"] = "signature mismatch";
            } else if (id == kQuarter) {
                product["outcome"] = "cancelled";
            } else if (id == kHalf) {
                product["outcome"] = "pending";
            } else if (id == kTwoYear) {
                product["outcome"] = "error";
                product["reason"] = "store unreachable";
            }
        }
        QFile file(dir.filePath(QStringLiteral("catalogue.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(catalogue.dump()));
        file.close();
        store = std::make_shared<storekit::Store>(dir.filePath(QStringLiteral("catalogue.json")),
                                                  dir.filePath(QStringLiteral("ledger.json")));
        bridge = std::make_unique<StoreKitBridge>(store);
        bridge->setup(messenger);
        AppleIAP::setHeldFile(dir.filePath(QStringLiteral("held.json")));
        iap = std::make_unique<AppleIAP>(messenger);
        member = backend.account(FakeBackend::kMemberEmail);
        ASSERT_TRUE(member);
        charges.emplace(*store, backend);
    }
    void TearDown() override
    {
        charges->expectOnePerOrder("at the end");
        iap.reset();
        bridge.reset();
        AppleIAP::setHeldFile({});
        FakeBackendClientTest::TearDown();
    }
    // The member's pending order of the fixtures.
    StoreHandOverRequest request(const char *sku = kYear)
    {
        return StoreHandOverRequest{QStringLiteral("ord-5002"),
                                    QString::fromLatin1(sku),
                                    std::nullopt,
                                    QString::fromLatin1(FakeBackend::kMemberToken),
                                    memberKey(),
                                    std::nullopt};
    }
    // The store charges so far each went to one order; then the fixtures' orders come back new.
    void resetBackend(const char *nextCase)
    {
        charges->expectOnePerOrder(std::string("before ") + nextCase);
        backend.resetState();
    }
    QString memberKey() const { return QString::fromStdString((*member)["user"]["id"].get<std::string>()); }
    HeldHandOverSummary handOverHeld(AppleIAP &client)
    {
        return test::awaitTask(
            client.handOverHeld(memberKey(), QString::fromLatin1(FakeBackend::kMemberToken), this->client, texts()));
    }
    Json *order(const char *id)
    {
        for (Json &o : (*member)["orders"])
            if (o["id"] == id)
                return &o;
        return nullptr;
    }
    void dropOrder(const char *id)
    {
        Json &orders = (*member)["orders"];
        for (auto it = orders.begin(); it != orders.end(); ++it)
            if ((*it)["id"] == id) {
                orders.erase(it);
                return;
            }
    }
    // Buys for the member's order and fails the hand-over: answers the held transaction.
    QString leaveHeld()
    {
        backend.failRoute("POST", "/payment", 500);
        const StoreHandOverResult failed = pay(request());
        backend.clearKnobs();
        return failed.transactionId.value_or(QString());
    }
    Json readJson(const QString &name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString()) : Json();
    }
    void writeHeld(const Json &held)
    {
        QFile file(dir.filePath(QStringLiteral("held.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(held.dump()));
    }
    StoreHandOverResult pay(StoreHandOverRequest r) { return test::awaitTask(iap->purchaseAndHandOver(r, client, texts())); }
    static const AppLocalizations *texts() { return Localization::instance()->texts(); }
    Json orderStatus(const char *id)
    {
        for (const Json &o : (*member)["orders"])
            if (o["id"] == id)
                return o["status"];
        return nullptr;
    }

    QTemporaryDir dir;
    Messenger messenger;
    std::shared_ptr<storekit::Store> store;
    std::unique_ptr<StoreKitBridge> bridge;
    std::unique_ptr<AppleIAP> iap;
    Json *member = nullptr;
    std::optional<test::StoreCharges> charges;
};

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
    EXPECT_EQ(product->displayPrice, "A$89.99");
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
    FakeHost host(own);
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

// A hand-over the server refuses for good lets the transaction go (it would block every later
// purchase of the account) and keeps its record for support; a passing failure keeps it held.
TEST_F(StorePurchaseTest, ARefusalForGoodReleasesTheHoldAndKeepsARecord)
{
    struct Case {
        const char *what;
        std::function<void(const QString &transaction)> breakIt;
        int code; // 0: passing
    };
    const Case cases[] = {
        {"receipt rejected", [&](const QString &t) { backend.rejectReceipt(t); }, 400},
        {"server down", [&](const QString &) { backend.failRoute("POST", "/payment", 503); }, 0},
    };
    std::size_t records = 0;
    for (const Case &c : cases) {
        resetBackend(c.what);
        backend.clearKnobs();
        member = backend.account(FakeBackend::kMemberEmail);
        const QString transaction = leaveHeld();
        ASSERT_FALSE(transaction.isEmpty()) << c.what;
        c.breakIt(transaction);
        const std::size_t bought = store->transactions().size();
        const HeldHandOverSummary summary = handOverHeld(*iap);
        EXPECT_EQ(summary.credited, 0) << c.what;
        EXPECT_FALSE(store->transactions().back().finished) << c.what << ": left to the store";
        if (!c.code) {
            EXPECT_TRUE(summary.refusedTexts.isEmpty()) << c.what;
            EXPECT_EQ(iap->heldTransaction("ord-5002"), transaction) << c.what;
            EXPECT_EQ(pay(request(kYear)).outcome, Outcome::Refused) << c.what << ": sent again, not bought";
            backend.clearKnobs();
            EXPECT_EQ(test::awaitTask(iap->handOverAgain(request(), client, texts())).outcome, Outcome::Paid) << c.what;
            EXPECT_EQ(store->transactions().size(), bought) << c.what;
            continue;
        }
        const QString told = texts()->storePurchaseRefused(QStringLiteral("ord-5002"));
        EXPECT_TRUE(told.contains("ord-5002"));
        EXPECT_EQ(summary.refusedTexts, QStringList{told}) << c.what;
        EXPECT_FALSE(iap->holdsTransaction("ord-5002")) << c.what;
        EXPECT_TRUE(iap->heldOrders(memberKey()).empty()) << c.what;
        const Json kept = readJson(QStringLiteral("refused_transactions.json"));
        ASSERT_EQ(kept.size(), ++records) << c.what;
        EXPECT_EQ(kept.back()["transaction"], transaction.toStdString()) << c.what;
        EXPECT_EQ(kept.back()["order"], "ord-5002") << c.what;
        EXPECT_EQ(kept.back()["account"], memberKey().toStdString()) << c.what;
        EXPECT_EQ(kept.back()["code"], c.code) << c.what;
        EXPECT_FALSE(kept.back()["message"].get<std::string>().empty()) << c.what;
        // The retry says so again and never buys; the account is no longer blocked.
        const StoreHandOverResult retried = test::awaitTask(iap->handOverAgain(request(), client, texts()));
        EXPECT_EQ(retried.outcome, Outcome::RefusedForGood) << c.what;
        EXPECT_EQ(retried.errorText, told) << c.what;
        EXPECT_EQ(store->transactions().size(), bought) << c.what;
        StoreHandOverRequest other = request();
        other.orderId = QStringLiteral("ord-9001");
        EXPECT_NE(pay(other).outcome, Outcome::EarlierHeld) << c.what;
    }
}

// Every answer a held transaction's hand-over can get, by the server's status and words, the
// order's state on the server and whether a promo code went with it: only an answer about the
// transaction itself lets it go; a refusal of a promo-carrying hand-over sends it once more
// without the promo, whatever the words; anything else keeps it held.
TEST_F(StorePurchaseTest, EachAnswerOfAHandOverCreditsResendsKeepsOrReleasesIt)
{
    enum class Then { Credited, CreditedWithoutPromo, Kept, Released };
    struct Case {
        const char *what;
        int status;
        const char *message;
        const char *order; // its state on the server; none: not among the buyer's orders
        bool promo;
        Then then;
    };
    const Case cases[] = {
        {"promo refused in other words", 400, "Coupon SPRING20 has expired", "pending", true, Then::CreditedWithoutPromo},
        {"promo refused as unknown", 404, "Not found", "pending", true, Then::CreditedWithoutPromo},
        {"promo refused while the order expired", 400, "Order is not pending", "expired", true, Then::Kept},
        {"receipt refused", 400, "Receipt rejected", "pending", false, Then::Released},
        {"receipt unprocessable", 422, "Unprocessable entity", "pending", false, Then::Released},
        {"order not among the buyer's", 404, "Order not found", nullptr, false, Then::Kept},
        {"order expired", 400, "Order is not pending", "expired", false, Then::Kept},
        {"order gone", 410, "Gone", "cancelled", false, Then::Kept},
        {"order not found while pending", 404, "Order not found", "pending", false, Then::Kept},
        {"answer lost, the order paid", 400, "Order is not pending", "completed", false, Then::Credited},
        {"conflict while pending", 409, "Payment already in progress", "pending", false, Then::Kept},
        {"rate limited", 429, "Too many requests", "pending", true, Then::Kept},
        {"server down", 503, "Service unavailable", "pending", false, Then::Kept},
    };
    std::size_t records = 0;
    for (const Case &c : cases) {
        resetBackend(c.what);
        backend.clearKnobs();
        member = backend.account(FakeBackend::kMemberEmail);
        backend.failRoute("POST", "/payment", 500);
        StoreHandOverRequest bought = request();
        if (c.promo)
            bought.promoCode = QStringLiteral("SPRING20");
        const StoreHandOverResult failed = pay(bought);
        ASSERT_TRUE(failed.transactionId) << c.what;
        const QString transaction = *failed.transactionId;
        if (c.order)
            (*order("ord-5002"))["status"] = c.order;
        else
            dropOrder("ord-5002");
        // The case's answer once; what the server says of itself after that.
        int answered = 0;
        backend.overrideRoute("POST", "/payment", [&](const test::TestRequest &sent) {
            if (answered++ == 0)
                return test::reply(c.status, Json{{"code", c.status}, {"message", c.message}});
            return backend.usualAnswer(sent);
        });
        const int sentBefore = backend.requestCount("POST", "/payment");
        const HeldHandOverSummary summary = handOverHeld(*iap);
        const auto payments = backend.requestsTo("/payment");
        const bool released = !iap->holdsTransaction("ord-5002");
        switch (c.then) {
        case Then::Credited:
        case Then::CreditedWithoutPromo:
            EXPECT_EQ(summary.credited, 1) << c.what;
            EXPECT_TRUE(released) << c.what;
            EXPECT_TRUE(store->transactions().back().finished) << c.what;
            EXPECT_EQ(orderStatus("ord-5002"), "completed") << c.what;
            if (c.then == Then::CreditedWithoutPromo) {
                EXPECT_EQ(summary.promoDropped, 1) << c.what;
                ASSERT_EQ(int(payments.size()), sentBefore + 2) << c.what << ": sent once more";
                EXPECT_FALSE(payments.back().json().contains("promo_code")) << c.what;
            }
            break;
        case Then::Kept:
            EXPECT_EQ(summary.credited, 0) << c.what;
            EXPECT_TRUE(summary.refusedTexts.isEmpty()) << c.what;
            EXPECT_EQ(iap->heldTransaction("ord-5002"), transaction) << c.what;
            EXPECT_FALSE(store->transactions().back().finished) << c.what;
            break;
        case Then::Released:
            EXPECT_EQ(summary.refusedTexts, QStringList{texts()->storePurchaseRefused(QStringLiteral("ord-5002"))}) << c.what;
            EXPECT_TRUE(released) << c.what;
            EXPECT_FALSE(store->transactions().back().finished) << c.what << ": left to the store";
            ASSERT_EQ(readJson(QStringLiteral("refused_transactions.json")).size(), ++records) << c.what;
            // The server refused the charge itself: the suite's check lets it go.
            backend.rejectReceipt(transaction);
            break;
        }
        if (c.then != Then::Released)
            EXPECT_EQ(readJson(QStringLiteral("refused_transactions.json")).size(), records) << c.what;
        // The next case starts with nothing held.
        charges->expectOnePerOrder(c.what);
        writeHeld(Json::object());
    }
}

// The suite's charge check catches a charge that was let go while its order is still pending.
TEST_F(StorePurchaseTest, TheChargeCheckFailsOnAChargeLetGoWhileItsOrderIsPending)
{
    const QString transaction = leaveHeld();
    ASSERT_FALSE(transaction.isEmpty());
    // Let go without a verdict on it.
    writeHeld(Json::object());
    EXPECT_NONFATAL_FAILURE(charges->expectOnePerOrder("released"), "let go while its order ord-5002 is pending");
    backend.rejectReceipt(transaction);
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

// A purchase held with its promo code, whose campaign then ended: in a store purchase the promo
// only adds cash-back, so the transaction is sent once more without it and the membership is
// credited (once, without the cash-back); whichever way it is sent again.
TEST_F(StorePurchaseTest, AHeldPurchaseWhosePromoWasWithdrawnIsCreditedWithoutIt)
{
    struct Case {
        const char *road;
        std::function<std::pair<bool, bool>()> send; // credited, told that the promo was dropped
    };
    const Case cases[] = {
        {"held purchases handed over at sign-in",
         [&] {
             const HeldHandOverSummary summary = handOverHeld(*iap);
             return std::pair{summary.credited == 1, summary.promoDropped == 1};
         }},
        {"retry of the hand-over",
         [&] {
             const StoreHandOverResult r = test::awaitTask(iap->handOverAgain(request(), client, texts()));
             return std::pair{r.paid(), r.promoDropped};
         }},
        {"the next purchase of the account",
         [&] {
             StoreHandOverRequest next = request();
             next.orderId = QStringLiteral("ord-9001");
             const StoreHandOverResult r = pay(next);
             return std::pair{r.outcome == Outcome::EarlierCredited && r.errorText.contains(texts()->storePromoNoLongerApplied()),
                              r.errorText.contains(texts()->storePromoNoLongerApplied())};
         }},
    };
    for (const Case &c : cases) {
        resetBackend(c.road);
        member = backend.account(FakeBackend::kMemberEmail);
        const std::size_t bought = store->transactions().size();
        const int sent = backend.requestCount("POST", "/payment");
        const Json wallet = (*member)["wallet"]["balance"];
        backend.failRoute("POST", "/payment", 500);
        StoreHandOverRequest withPromo = request();
        withPromo.promoCode = QStringLiteral("SAVE20");
        ASSERT_EQ(pay(withPromo).outcome, Outcome::Refused) << c.road;
        backend.clearKnobs();
        ASSERT_EQ(readJson(QStringLiteral("held.json"))[memberKey().toStdString()]["ord-5002"]["promo_code"], "SAVE20");
        // The campaign ends while the purchase is held.
        backend.state()["promo_codes"].erase("SAVE20");
        const Json expiry = (*member)["membership"]["expired_at"];

        const auto [credited, told] = c.send();
        EXPECT_TRUE(credited) << c.road;
        EXPECT_TRUE(told) << c.road;
        EXPECT_EQ(orderStatus("ord-5002"), "completed") << c.road;
        EXPECT_NE((*member)["membership"]["expired_at"], expiry) << c.road << ": the membership is extended";
        EXPECT_EQ((*member)["wallet"]["balance"], wallet) << c.road << ": no cash-back";
        EXPECT_EQ(store->transactions().size(), bought + 1) << c.road << ": one store charge";
        EXPECT_TRUE(store->transactions().back().finished) << c.road;
        // Bought, refused for its promo, sent without it: nothing more.
        const auto payments = backend.requestsTo("/payment");
        ASSERT_EQ(int(payments.size()), sent + 3) << c.road;
        EXPECT_EQ(payments[payments.size() - 2].json()["promo_code"], "SAVE20") << c.road;
        EXPECT_FALSE(payments.back().json().contains("promo_code")) << c.road;
        EXPECT_FALSE(iap->holdsTransaction("ord-5002")) << c.road;
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("refused_transactions.json")))) << c.road;
    }
}

// A conflict answered while the order is still pending refuses nothing: the order is read again,
// and the transaction stays held unless the order is paid by then.
TEST_F(StorePurchaseTest, AConflictWhileTheOrderIsPendingIsNoRefusal)
{
    struct Case {
        const char *what;
        bool paidMeanwhile; // the other hand-over of the order lands while this one is refused
    };
    for (const Case c : {Case{"still pending", false}, Case{"paid meanwhile", true}}) {
        resetBackend(c.what);
        backend.clearKnobs();
        member = backend.account(FakeBackend::kMemberEmail);
        const QString transaction = leaveHeld();
        ASSERT_FALSE(transaction.isEmpty()) << c.what;
        bool conflict = false;
        int reads = 0;
        backend.overrideRoute("POST", "/payment", [&](const test::TestRequest &) {
            conflict = true;
            return test::reply(409, Json{{"code", 409}, {"message", "Payment already in progress"}});
        });
        backend.overrideRoute("GET", "/order", [&, c](const test::TestRequest &) {
            // The check after the conflict sees the order pending; the next read decides.
            if (conflict && ++reads == 2 && c.paidMeanwhile)
                (*order("ord-5002"))["status"] = "completed";
            return test::reply(200, Json{{"code", 0}, {"message", ""}, {"data", {{"orders", (*member)["orders"]}}}});
        });
        const HeldHandOverSummary summary = handOverHeld(*iap);
        EXPECT_TRUE(summary.refusedTexts.isEmpty()) << c.what;
        EXPECT_EQ(reads, 2) << c.what << ": read again before deciding";
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("refused_transactions.json")))) << c.what;
        if (c.paidMeanwhile) {
            EXPECT_EQ(summary.credited, 1) << c.what;
            EXPECT_FALSE(iap->holdsTransaction("ord-5002")) << c.what;
            continue;
        }
        EXPECT_EQ(summary.credited, 0) << c.what;
        EXPECT_EQ(iap->heldTransaction("ord-5002"), transaction) << c.what;
        backend.clearKnobs();
        EXPECT_EQ(test::awaitTask(iap->handOverAgain(request(), client, texts())).outcome, Outcome::Paid) << c.what;
        EXPECT_EQ(orderStatus("ord-5002"), "completed") << c.what;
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
