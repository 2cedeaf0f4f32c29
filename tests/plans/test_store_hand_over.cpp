// What a store transaction's hand-over does with the server's answer: credited, sent once more
// without its promo code, kept held, or let go with a record for support; and the suite's check
// that no charge is let go while its order is pending.
#include "store_purchase_fixture.h"

#include <gtest/gtest-spi.h>

#include "testkit/file_bytes.h"
#include "testkit/no_free_descriptors.h"

namespace tv {
namespace {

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
// transaction itself or its order lets it go; a refusal of a promo-carrying hand-over sends it
// once more without the promo, whatever the words; anything else keeps it held, and the next
// hand-over credits it once.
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
        int httpStatus = 0; // 0: the same as the body's code
    };
    const Case cases[] = {
        {"promo refused in other words", 400, "Coupon SPRING20 has expired", "pending", true, Then::CreditedWithoutPromo},
        {"promo refused as unknown", 404, "Not found", "pending", true, Then::CreditedWithoutPromo},
        {"promo refused while the order expired", 400, "Order is not pending", "expired", true, Then::Kept},
        {"receipt refused", 400, "Receipt rejected", "pending", false, Then::Released},
        {"receipt already used", 400, "This transaction has already been used", "pending", false, Then::Released},
        {"receipt invalid", 422, "Invalid receipt", "pending", false, Then::Released},
        {"order cancelled on the server", 400, "Order is not pending", "cancelled", false, Then::Released},
        {"order failed, with a promo", 400, "Order is not pending", "failed", true, Then::Released},
        {"receipt unprocessable", 422, "Unprocessable entity", "pending", false, Then::Kept},
        {"receipt service busy", 400, "Receipt service busy, please try again", "pending", false, Then::Kept},
        {"receipt not verified yet", 422, "the receipt cannot be verified yet, retry later", "pending", false, Then::Kept},
        {"a success whose body says 400", 400, "Bad request", "pending", false, Then::Kept, 200},
        {"receipt id missing", 400, "Transaction id required", "pending", false, Then::Kept},
        {"order not among the buyer's", 404, "Order not found", nullptr, false, Then::Kept},
        {"order expired", 400, "Order is not pending", "expired", false, Then::Kept},
        {"order gone", 410, "Gone", "cancelled", false, Then::Released},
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
                return test::reply(c.httpStatus ? c.httpStatus : c.status, Json{{"code", c.status}, {"message", c.message}});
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
        case Then::Kept: {
            EXPECT_EQ(summary.credited, 0) << c.what;
            EXPECT_TRUE(summary.refusedTexts.isEmpty()) << c.what;
            EXPECT_EQ(iap->heldTransaction("ord-5002"), transaction) << c.what;
            EXPECT_FALSE(store->transactions().back().finished) << c.what;
            if (!c.order || std::string(c.order) != "pending")
                break;
            // Sent again with the next hand-over, which the server takes: credited once.
            const Json expiry = (*member)["membership"]["expired_at"];
            EXPECT_EQ(handOverHeld(*iap).credited, 1) << c.what;
            EXPECT_EQ(orderStatus("ord-5002"), "completed") << c.what;
            EXPECT_NE((*member)["membership"]["expired_at"], expiry) << c.what;
            EXPECT_TRUE(store->transactions().back().finished) << c.what;
            const int sent = backend.requestCount("POST", "/payment");
            EXPECT_EQ(handOverHeld(*iap).credited, 0) << c.what;
            EXPECT_EQ(backend.requestCount("POST", "/payment"), sent) << c.what << ": nothing left to send";
            break;
        }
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

// A held file that cannot be read for a moment (no free descriptor) is no news about what is
// held: the client goes on by what it last read, and the file stays as it was.
TEST_F(StorePurchaseTest, AHeldFileThatCannotBeReadForAMomentLeavesWhatTheClientKnows)
{
    if (test::NoFreeDescriptors::kMisleadsSanitizers)
        GTEST_SKIP() << test::NoFreeDescriptors::kSkipped;
    const QString file = AppleIAP::heldFile();
    const QByteArray bytes =
        QByteArray::fromStdString(Json{{memberKey().toStdString(), {{"ord-5002", {{"transaction", "20001"}}}}}}.dump());
    test::writeFile(file, bytes);
    ASSERT_TRUE(iap->holdsTransaction(QStringLiteral("ord-5002")));
    {
        test::NoFreeDescriptors busy;
        EXPECT_TRUE(iap->holdsTransaction(QStringLiteral("ord-5002")));
        EXPECT_EQ(iap->heldOrders(memberKey()).size(), 1u);
        EXPECT_EQ(iap->heldTransaction(QStringLiteral("ord-5002")), QStringLiteral("20001"));
    }
    EXPECT_EQ(test::readFile(file), bytes);
    EXPECT_TRUE(iap->holdsTransaction(QStringLiteral("ord-5002")));
}

} // namespace
} // namespace tv
