// What the store client keeps of a charge when the disk fills or the process ends: the record
// written again once space returns, the promo the store gives back with an unfinished charge, and
// a hand-over whose client ends sending nothing more.
#include "store_purchase_fixture.h"

#include "testkit/store_disk_full.h"

namespace tv {
namespace {

class StoreRecordsTest : public StorePurchaseTest {
protected:
    void fillTheDiskOnceCharged(std::optional<test::DiskFull> &full) { test::fillTheDiskOnceCharged(messenger, *bridge, full); }
    void answerFromTheStore()
    {
        messenger.setCallHandler(QString::fromLatin1(AppleIAP::kChannel),
                                 [this](const MethodCall &call, MethodResult result) { bridge->handleCall(call, result); });
    }
    Json heldEntry() { return readJson(QStringLiteral("held.json"))[memberKey().toStdString()]["ord-5002"]; }
};

// The disk filled between the charge and its record: the held file has the order's running mark
// only. Once space returns the record is written on its own, with nothing else writing the file.
TEST_F(StoreRecordsTest, AHeldRecordThatCouldNotBeWrittenIsWrittenOnceSpaceReturns)
{
    std::optional<test::DiskFull> full;
    fillTheDiskOnceCharged(full);
    backend.failRoute("POST", "/payment", 500);
    const StoreHandOverResult failed = pay(request());
    ASSERT_TRUE(full);
    ASSERT_TRUE(failed.transactionId);
    EXPECT_TRUE(iap->keptUnrecorded("ord-5002"));
    EXPECT_FALSE(heldEntry().contains("transaction"));
    EXPECT_TRUE(heldEntry().contains("running"));

    // Still full: tried and kept in the process.
    clock.advance(std::chrono::minutes(1));
    EXPECT_TRUE(iap->keptUnrecorded("ord-5002"));
    EXPECT_FALSE(heldEntry().contains("transaction"));

    full.reset();
    clock.advance(std::chrono::minutes(1));
    EXPECT_FALSE(iap->keptUnrecorded("ord-5002"));
    EXPECT_EQ(heldEntry().value("transaction", std::string()), failed.transactionId->toStdString());

    // A later process finds it in the file and credits it.
    backend.clearKnobs();
    iap = std::make_unique<AppleIAP>(messenger);
    EXPECT_EQ(iap->heldTransaction("ord-5002"), failed.transactionId);
    EXPECT_EQ(handOverHeld(*iap).credited, 1);
    EXPECT_EQ(orderStatus("ord-5002"), "completed");
}

// A charge whose record never reached the disk, and whose process ended: the store gives it back
// unfinished with the promo it was bought with, so the hand-over carries the promo and its
// cash-back reaches the wallet.
TEST_F(StoreRecordsTest, AChargeTakenUpAfterARestartKeepsItsPromo)
{
    const std::int64_t balance = (*member)["wallet"].value("balance", std::int64_t(0));
    std::optional<test::DiskFull> full;
    fillTheDiskOnceCharged(full);
    backend.failRoute("POST", "/payment", 500);
    StoreHandOverRequest bought = request();
    bought.promoCode = QStringLiteral("SPRING20");
    const StoreHandOverResult failed = pay(bought);
    ASSERT_TRUE(failed.transactionId);
    ASSERT_TRUE(iap->keptUnrecorded("ord-5002"));
    // The process ends with the disk still full: what it kept in memory is gone.
    iap.reset();
    full.reset();
    backend.clearKnobs();
    answerFromTheStore();
    iap = std::make_unique<AppleIAP>(messenger);
    ASSERT_FALSE(iap->heldTransaction("ord-5002"));

    EXPECT_EQ(test::awaitTask(iap->takeUpUnfinished(memberKey())), 1);
    const HeldHandOverSummary summary = handOverHeld(*iap);
    EXPECT_EQ(summary.credited, 1);
    EXPECT_TRUE(summary.promoCredited);
    EXPECT_EQ(summary.promoDropped, 0);
    const auto sent = backend.lastRequest("/payment");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->json()["token"], failed.transactionId->toStdString());
    EXPECT_EQ(sent->json()["promo_code"], "SPRING20");
    const std::int64_t cashback = order("ord-5002")->value("promo_cashback", std::int64_t(0));
    EXPECT_GT(cashback, 0);
    EXPECT_EQ((*member)["wallet"].value("balance", std::int64_t(0)), balance + cashback);
    EXPECT_TRUE(store->transactions().back().finished);
}

// The client ends while its hand-over waits: whatever answer comes, nothing more is sent (no
// order listing, no second payment, no store purchase), and the charge stays held in the file.
TEST_F(StoreRecordsTest, AHandOverWhoseClientEndsSendsNothingMore)
{
    struct Case {
        const char *what;
        const char *route; // where the client ends: while this request is answered
        int paymentCode;   // what POST "/payment" answers
        bool buy;          // a new purchase, not the held one's hand-over
    };
    const Case cases[] = {
        {"while the payment is answered", "/payment", 400, false},
        {"while the order is read after a conflict", "/order", 409, false},
        {"while the order is checked before buying", "/order", 0, true},
    };
    for (const Case &c : cases) {
        resetBackend(c.what);
        backend.clearKnobs();
        member = backend.account(FakeBackend::kMemberEmail);
        iap = std::make_unique<AppleIAP>(messenger);
        QString transaction;
        if (!c.buy) {
            transaction = leaveHeld();
            ASSERT_FALSE(transaction.isEmpty()) << c.what;
        }
        const std::size_t bought = store->transactions().size();
        const auto end = [&] { iap.reset(); };
        backend.overrideRoute("POST", "/payment", [&](const test::TestRequest &) {
            if (std::string(c.route) == "/payment")
                end();
            return test::reply(c.paymentCode, Json{{"code", c.paymentCode}, {"message", "Receipt service busy"}});
        });
        backend.overrideRoute("GET", "/order", [&](const test::TestRequest &sent) {
            if (std::string(c.route) == "/order")
                end();
            return backend.usualAnswer(sent);
        });
        const int payments = backend.requestCount("POST", "/payment");
        const int reads = backend.requestCount("GET", "/order");
        AppleIAP *client = iap.get();
        if (c.buy) {
            const StoreHandOverResult result = test::awaitTask(client->purchaseAndHandOver(request(), this->client, texts()));
            EXPECT_FALSE(result.paid()) << c.what;
        } else {
            test::awaitTask(
                client->handOverHeld(memberKey(), QString::fromLatin1(FakeBackend::kMemberToken), this->client, texts()));
        }
        ASSERT_FALSE(iap) << c.what << ": the client ended on the way";
        test::runQueuedWork();
        EXPECT_EQ(backend.requestCount("GET", "/order"), reads + (std::string(c.route) == "/order" ? 1 : 0)) << c.what;
        EXPECT_EQ(backend.requestCount("POST", "/payment"), payments + (c.buy ? 0 : 1)) << c.what;
        EXPECT_EQ(store->transactions().size(), bought) << c.what;
        EXPECT_EQ(orderStatus("ord-5002"), "pending") << c.what;
        iap = std::make_unique<AppleIAP>(messenger);
        if (!c.buy)
            EXPECT_EQ(iap->heldTransaction("ord-5002"), transaction) << c.what;
        // The next client credits what is held.
        backend.clearKnobs();
        if (!c.buy)
            EXPECT_EQ(handOverHeld(*iap).credited, 1) << c.what;
    }
}

} // namespace
} // namespace tv
