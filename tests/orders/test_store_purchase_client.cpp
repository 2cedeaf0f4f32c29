// The App Store purchase client over the host's store channel and the store stand-in with the
// catalogue the bundle ships, and its hand-over of the transaction to the fake backend.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../backend/fake_backend_client_fixture.h"
#include "channels/fake_host.h"
#include "channels/messenger.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "purchases/store_purchase_client.h"
#include "shell/distribution.h"
#include "storekit/store.h"
#include "storekit_bridge.h"
#include "support/test_async.h"

namespace tv {
namespace {

using test::FakeBackend;
using Outcome = StoreHandOverResult::Outcome;

// The plans' product ids. SetUp matches the last four against the catalogue to give each its own
// store outcome; kYear is not matched, so its entry stays as shipped and its purchase completes
// with a transaction.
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
        // A direct distribution makes initialize() and purchase() answer without asking the host,
        // so it has to be off before a test can buy anything.
        setDirectDistribution(false);
        // The shipped catalogue, with the outcome of each plan's product set for the test.
        QFile shipped(QStringLiteral(TARNVALE_SHIPPED_CATALOGUE));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        Json catalogue = Json::parse(shipped.readAll().toStdString());
        // Edits the parsed copy in memory only. Products with no branch here, kYear among them,
        // keep the outcome they ship with.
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
        // Closed here because QFile buffers its writes: the Store is given the same path on the
        // next line and must find the complete JSON there.
        file.close();
        // Catalogue and ledger lie in this test's own temporary directory, so no purchase of
        // another test is in the ledger and the tests can count transactions exactly.
        store = std::make_shared<storekit::Store>(dir.filePath(QStringLiteral("catalogue.json")),
                                                  dir.filePath(QStringLiteral("ledger.json")));
        bridge = std::make_unique<StoreKitBridge>(store);
        bridge->setup(messenger);
        // The path is static, shared by every AppleIAP in the process. That is what lets a second
        // instance see the same held purchases, and why TearDown has to clear it.
        AppleIAP::setHeldFile(dir.filePath(QStringLiteral("held.json")));
        iap = std::make_unique<AppleIAP>(messenger);
        // Points into the fake backend's own data instead of copying it: reads show what the
        // server did to the orders, and a write changes what the server will answer.
        member = backend.account(FakeBackend::kMemberEmail);
        ASSERT_TRUE(member);
    }
    void TearDown() override
    {
        // The client goes first and then the bridge that answers it, while the messenger both were
        // given is still alive.
        iap.reset();
        bridge.reset();
        AppleIAP::setHeldFile({});
        FakeBackendClientTest::TearDown();
    }
    // The member's pending order of the fixtures.
    StoreHandOverRequest request(const char *sku = kYear)
    {
        // Tests change the returned copy, for example its promoCode, authToken or orderId, before
        // they pass it to pay().
        return StoreHandOverRequest{QStringLiteral("ord-5002"), QString::fromLatin1(sku), std::nullopt,
                                    QString::fromLatin1(FakeBackend::kMemberToken), {}};
    }
    // Runs the whole purchase and hand-over to its end before it returns, so the checks that
    // follow see the final state of ledger, held file and backend.
    StoreHandOverResult pay(StoreHandOverRequest r) { return test::awaitTask(iap->purchaseAndHandOver(r, client, texts())); }
    // Asked anew at each use, never stored: a change of language frees the texts object that was
    // current before.
    static const AppLocalizations *texts() { return Localization::instance()->texts(); }
    // An order the member does not have gives a null Json, which equals no status text, so a
    // missing order fails the comparison instead of crashing the test.
    Json orderStatus(const char *id)
    {
        for (const Json &o : (*member)["orders"])
            if (o["id"] == id)
                return o["status"];
        return nullptr;
    }

    // Members are destroyed in reverse order, so the directory outlives the store whose files lie
    // in it, and the messenger outlives the bridge and the client.
    QTemporaryDir dir;
    Messenger messenger;
    // Shared with the bridge, so a test reads the very ledger that the client's purchases are
    // written to.
    std::shared_ptr<storekit::Store> store;
    std::unique_ptr<StoreKitBridge> bridge;
    std::unique_ptr<AppleIAP> iap;
    Json *member = nullptr;
};

TEST_F(StorePurchaseTest, PurchaseOutcomesOfTheShippedCatalogue)
{
    struct Case {
        const char *sku;
        bool transaction;
        const char *logged;  // the line that tells what happened
    };
    // A cancelled and a pending purchase also log "Purchase completed", because the store call
    // itself did not fail. Only the missing transaction sets them apart from kYear, which is why
    // each case checks the returned id as well as the log line.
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
        // A new capture for each case: with one shared by all, the "Purchase completed" line of
        // kYear would also satisfy the checks for kQuarter and kHalf.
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

    const auto product = test::awaitTask(iap->queryProduct(QString::fromLatin1(kYear)));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->id, kYear);
    EXPECT_EQ(product->displayPrice, "A$89.99");
    // An unknown product is an empty answer for a query, whereas purchase() logs PRODUCT_NOT_FOUND
    // for the same id.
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
    // The body's token is the store transaction's id; the member's session token travels
    // separately, as the bearer checked below.
    EXPECT_EQ(body["token"], result.transactionId->toStdString());
    EXPECT_EQ(body["promo_code"], "SAVE20");
    EXPECT_EQ(FakeBackend::bearerOf(*sent), FakeBackend::kMemberToken);
    // A paid answer is followed by exactly one confirmation of the order. The failing cases of the
    // retry test check that none is sent without it.
    EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/ord-5002"), 1);
    EXPECT_EQ(orderStatus("ord-5002"), "completed");
    EXPECT_FALSE(iap->holdsTransaction("ord-5002"));
    // purchase() alone leaves the transaction unfinished. It is finished here because the
    // hand-over was paid, and in the same course it is no longer held.
    EXPECT_TRUE(store->transactions().back().finished);
}

TEST_F(StorePurchaseTest, NothingIsSentWithoutATransaction)
{
    struct Case {
        const char *sku;
        std::optional<QString> token;
        Outcome outcome;
        QString text;
    };
    const QString token = QString::fromLatin1(FakeBackend::kMemberToken);
    // Cancelled, pending, unverified and unknown products all end as NotPurchased with one common
    // text. The unverified kMonth belongs here although the store does enter it in its ledger. A
    // session token that is absent and one that is a null string are both treated as an expired
    // session.
    const Case cases[] = {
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
        const StoreHandOverResult result = pay(r);
        EXPECT_EQ(result.outcome, c.outcome) << c.sku;
        EXPECT_EQ(result.errorText, c.text) << c.sku;
        EXPECT_FALSE(iap->holdsTransaction("ord-5002")) << c.sku;
    }
    // Counted once after the loop, so it covers all the cases together: a single request from any
    // of them would make it fail.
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
    // The dropped connection ends as Refused because nothing in this case marks the order as
    // completed; the test of the lost answer does so and gets Paid. The last case is a successful
    // reply, code 0, whose status is still "pending", so success of the request alone does not
    // count as payment.
    const Case cases[] = {
        {"server error", [&] { backend.failRoute("POST", "/payment", 500); }, Outcome::Refused},
        {"connection dropped",
         [&] { backend.overrideRoute("POST", "/payment", test::reply(200, Json::object()).dropped()); },
         Outcome::Refused},
        {"not verified yet",
         [&] {
             backend.overrideRoute("POST", "/payment",
                                   test::reply(200, Json{{"code", 0}, {"message", ""}, {"data", {{"status", "pending"}}}}));
         },
         Outcome::NotVerified},
    };
    for (const Case &c : cases) {
        backend.resetState();
        // Taken again after the reset, since orderStatus() reads the orders through this pointer.
        member = backend.account(FakeBackend::kMemberEmail);
        // The counts are taken before each case because the ledger keeps growing over the loop:
        // the first case starts with 0 transactions and ends with 1, the second starts with 1 and
        // ends with 2.
        const std::size_t bought = store->transactions().size();
        const int sent = backend.requestCount("POST", "/payment");
        const int confirmed = backend.requestCount("PUT", "/confirm/order/ord-5002");
        c.breakIt();
        const StoreHandOverResult failed = pay(request());
        EXPECT_EQ(failed.outcome, c.outcome) << c.what;
        EXPECT_FALSE(failed.errorText.isEmpty()) << c.what;
        ASSERT_TRUE(failed.transactionId) << c.what;
        // The id reported to the caller and the one kept for the retry must be the same, or the
        // retry would hand over a different purchase.
        EXPECT_EQ(iap->heldTransaction("ord-5002"), failed.transactionId) << c.what;
        EXPECT_FALSE(store->transactions().back().finished) << c.what;
        EXPECT_EQ(backend.requestCount("PUT", "/confirm/order/ord-5002"), confirmed) << c.what;
        if (c.outcome == Outcome::NotVerified) {
            // The server's status is appended to the translated text, so a "pending" answer ends
            // in ": pending".
            EXPECT_EQ(failed.errorText, texts()->paymentVerificationFailed() + ": pending");
        }

        // Lifts the failure but leaves the held transaction alone, so the retry differs from the
        // first attempt only in the server's answer.
        backend.clearKnobs();
        const StoreHandOverResult retried = pay(request());
        EXPECT_EQ(retried.outcome, Outcome::Paid) << c.what;
        EXPECT_EQ(retried.transactionId, failed.transactionId) << c.what;
        EXPECT_EQ(store->transactions().size(), bought + 1) << c.what << ": bought once";
        const auto last = backend.lastRequest("/payment");
        ASSERT_TRUE(last);
        EXPECT_EQ(last->json()["token"], failed.transactionId->toStdString()) << c.what;
        // Two requests per case: the failed attempt and the retry. Together with the single new
        // ledger entry this shows that the same transaction was sent twice and not bought twice.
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
    // Marks the order as completed in the server's data first and drops the connection afterwards,
    // so the client gets no answer although the payment took effect.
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
    // The client learned of the payment by asking for the order once after the lost answer.
    EXPECT_EQ(backend.requestCount("GET", "/order"), 1);
}

// The language changes while the backend verifies: the texts the purchase started with are
// freed, and what it then says comes in the new language.
TEST_F(StorePurchaseTest, ALanguageChangeDuringTheHandOverSpeaksTheNewLanguage)
{
    // A copy of the text, not a pointer to the texts object, because that object is gone by the
    // time the two languages are compared.
    const QString english = texts()->paymentVerificationFailed();
    backend.overrideRoute("POST", "/payment", [](const test::TestRequest &) {
        // Called from inside the backend's handler, so the change falls exactly between the
        // client's request and the answer it is waiting for.
        Localization::instance()->setLocaleCode("de");
        return test::reply(200, Json{{"code", 0}, {"message", ""}, {"data", {{"status", "pending"}}}});
    });
    const StoreHandOverResult result = pay(request());
    const QString german = texts()->paymentVerificationFailed();
    // The German text has to be read before this line, which drops the language the handler had
    // set.
    Localization::resetForTests();
    EXPECT_EQ(result.outcome, Outcome::NotVerified);
    EXPECT_NE(german, english);
    EXPECT_EQ(result.errorText, german + ": pending");
}

// Two instances of the app share the held file: neither buys while the other holds a purchase,
// and what one releases is gone for the other too.
TEST_F(StorePurchaseTest, TwoInstancesShareTheHeldPurchases)
{
    // Because it is older than the purchase, it can only know of it by looking at the shared file
    // again, not from what it found when it was made.
    AppleIAP other(messenger);  // made before anything was held
    backend.failRoute("POST", "/payment", 500);
    const StoreHandOverResult failed = pay(request());
    ASSERT_TRUE(failed.transactionId);
    EXPECT_TRUE(other.holdsTransaction("ord-5002"));

    const std::size_t bought = store->transactions().size();
    StoreHandOverRequest another = request(kYear);
    // Another order for the same product. The purchase held for ord-5002 blocks it with
    // EarlierHeld, and the ledger's unchanged size shows that the store was not asked to charge
    // again.
    another.orderId = QStringLiteral("ord-9001");
    const StoreHandOverResult refused = test::awaitTask(other.purchaseAndHandOver(another, client, texts()));
    EXPECT_EQ(refused.outcome, Outcome::EarlierHeld);
    EXPECT_EQ(store->transactions().size(), bought);

    backend.clearKnobs();
    // The request for the held order itself is let through: the second instance hands over the
    // transaction the first one bought, and the first then no longer sees it as held.
    const StoreHandOverResult credited = test::awaitTask(other.purchaseAndHandOver(request(), client, texts()));
    EXPECT_EQ(credited.outcome, Outcome::Paid);
    EXPECT_FALSE(iap->holdsTransaction("ord-5002"));
    EXPECT_TRUE(iap->heldOrders({}).empty());
}

// A held file that cannot be read is kept aside, not written over by the next purchase.
TEST_F(StorePurchaseTest, AnUnreadableHeldFileIsSetAside)
{
    // No client exists while the file is damaged; the new one below meets the broken file as an
    // app does at its next start.
    iap.reset();
    {
        QFile broken(dir.filePath(QStringLiteral("held.json")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        // JSON cut off in the middle of an entry, as an interrupted write would leave it, so it
        // cannot be parsed.
        broken.write("{\"\": {\"ord-1\": {\"transaction\": \"t-1\"");
    }
    iap = std::make_unique<AppleIAP>(messenger);
    EXPECT_EQ(pay(request()).outcome, Outcome::Paid);
    // Matched by pattern because the ending after "unreadable-" is chosen when the file is set
    // aside. Exactly one match means it happened once, and "t-1" in it shows that the old bytes
    // survived.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("held.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains("t-1"));
}

TEST_F(StorePurchaseTest, InitializeAsksTheHostUntilTheStoreIsAvailable)
{
    // A messenger of its own, so that the scripted FakeHost answers on the store channel and not
    // the fixture's StoreKitBridge.
    Messenger own;
    FakeHost host(own);
    // Hides the fixture's backend client of the same name, which is why the hand-over below has to
    // write this->client.
    AppleIAP client(own);
    const QString channel = QString::fromLatin1(AppleIAP::kChannel);

    setDirectDistribution(true);
    EXPECT_FALSE(test::awaitTask(client.initialize()));
    EXPECT_FALSE(test::awaitTask(client.purchase(QString::fromLatin1(kYear))));
    setDirectDistribution(false);
    // With direct distribution both calls failed without a single message to the host, so the
    // refusal came from the client itself.
    EXPECT_EQ(host.calls(channel).size(), 0);

    // A false answer, a null answer and an error from the host all count as not available. None of
    // them is remembered as final, so a later true can still initialize the client.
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
    // Noted after the successful call: once initialized, the client answers from its own state and
    // the count must stay as it is.
    const int asked = host.callCount(channel, "isAvailable");
    LogCapture log;
    EXPECT_TRUE(test::awaitTask(client.initialize()));
    EXPECT_EQ(host.callCount(channel, "isAvailable"), asked);
    EXPECT_TRUE(log.contains("[AppleIAP] Already initialized, skipping"));
}

} // namespace
} // namespace tv
