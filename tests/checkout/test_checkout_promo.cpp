// The checkout's promo codes against the fake backend: their format and errors, the cash-back
// they credit, a payment tapped while one is being applied, and a code that takes the whole price.
#include "checkout_fixture.h"

#include <cmath>

#include "checkout/payment_screen.h"
#include "l10n/app_localizations.h"
#include "l10n/region/money_format.h"

using namespace tv;
using namespace tv::test;

namespace {

// Walks one checkout through the promo field's states in order: a code refused before it is sent,
// one refused by the backend, one accepted, and its removal. Each step starts from what the
// previous one left, so the error set by the refused codes must be gone once SPRING20 applies.
TEST_F(CheckoutTest, PromoCodesApplyFormatAndErrors)
{
    signIn();
    ASSERT_TRUE(open());
    state()->promo().setInput("save");
    // The four-letter code fails the format check locally, so the format error appears while the
    // backend's count of promo requests stays at zero.
    awaitTask(state()->promo().apply());
    EXPECT_EQ(state()->promo().error(), texts().promoCodeFormat());
    EXPECT_EQ(backend.requestCount("POST", "/promo"), 0);

    // Input is upper-cased as it is set, so the field and the request body both carry NOSUCH12.
    state()->promo().setInput("nosuch12");
    EXPECT_EQ(state()->promo().input(), "NOSUCH12");
    awaitTask(state()->promo().apply());
    EXPECT_EQ(backend.lastRequest("/promo")->json().dump(), R"({"code":"NOSUCH12"})");
    EXPECT_EQ(state()->promo().error(), texts().promoCodeNotValid());
    EXPECT_FALSE(state()->promo().code());

    state()->promo().setInput("spring20");
    awaitTask(state()->promo().apply());
    EXPECT_EQ(state()->promo().code(), QString("SPRING20"));
    EXPECT_EQ(state()->promo().discount(), 20);
    EXPECT_FALSE(state()->promo().error());
    EXPECT_EQ(state()->promo().appliedText(), texts().promoCodeApplied("SPRING20", 20));
    EXPECT_EQ(state()->promo().cashbackText(), texts().cashbackPercentAfterPayment(20));

    // Removing the promo clears the typed text as well as the applied code.
    state()->promo().remove();
    EXPECT_FALSE(state()->promo().code());
    EXPECT_TRUE(state()->promo().input().isEmpty());
}

// Pays the same 999 cents from the wallet at both ends of the discount range and once in between.
// At 0 there is nothing to give back, and at 100 nothing was charged, so only 20 yields cash-back.
TEST_F(CheckoutTest, CashbackIsCreditedOnlyForOneToNinetyNinePercent)
{
    signIn();
    const struct {
        int discount;
        bool cashback;
    } cases[] = {{0, false}, {20, true}, {100, false}};
    for (const auto &c : cases) {
        // The backend's own table is rewritten for each case, so one code stands for all three
        // discounts. The balance is reset too, because the sums below start from 100000.
        backend.state()["promo_codes"]["TESTCODE"] = c.discount;
        (*backend.accountForToken(FakeBackend::kMemberToken))["wallet"]["balance"] = 100000;
        ASSERT_TRUE(open());
        // Taken before paying, since the wallet's entries are matched to this order after the
        // checkout has closed.
        const std::string order = orderId().toStdString();
        state()->promo().setInput("TESTCODE");
        awaitTask(state()->promo().apply());
        ASSERT_EQ(state()->promo().discount(), c.discount);
        EXPECT_EQ(state()->promo().cashbackText().isEmpty(), !c.cashback) << c.discount;
        pay("balance");
        ASSERT_TRUE(waitUntil([&] { return closed(); })) << c.discount;
        ASSERT_TRUE(run->result) << c.discount;
        EXPECT_EQ((*run->result)["cashback_credited"], c.cashback) << c.discount;
        EXPECT_EQ(backend.lastRequest("/payment")->json()["promo_code"], "TESTCODE");
        // The promised cash-back reaches the wallet: charged in full, credited back.
        const Json &wallet = (*backend.accountForToken(FakeBackend::kMemberToken))["wallet"];
        // For 20 percent, 999 * 20 / 100.0 is 199.8, which rounds to 200, so the wallet must end
        // at 100000 - 999 + 200 = 99201. It ends at 99001 for 0 percent and stays at 100000 for
        // 100 percent.
        const std::int64_t credited = c.cashback ? std::llround(999 * c.discount / 100.0) : 0; // as the checkout shows it
        EXPECT_EQ(wallet["balance"], 100000 - (c.discount == 100 ? 0 : 999) + credited) << c.discount;
        int credits = 0;
        // Only the balance is reset between cases, so entries are counted by this order's
        // reference rather than by the length of the list.
        for (const Json &t : wallet["transactions"])
            credits += t.value("reference", std::string()) == "order:" + order ? 1 : 0;
        EXPECT_EQ(credits, c.cashback ? 1 : 0) << c.discount;
    }
}

// Pay is tapped while the promo code is still being applied: the payment waits for the promo's
// answer and goes with the code only when it applied; the result says what the payment carried.
TEST_F(CheckoutTest, APaymentWaitsForThePromoBeingAppliedAndTheResultSaysWhatItCarried)
{
    signIn();
    const struct {
        const char *code;
        bool applies;
    } cases[] = {{"SPRING20", true}, {"NOSUCH99", false}};
    for (const auto &c : cases) {
        (*backend.accountForToken(FakeBackend::kMemberToken))["wallet"]["balance"] = 100000;
        ASSERT_TRUE(open()) << c.code;
        backend.holdRoute("POST", "/promo");
        state()->promo().setInput(c.code);
        // Tapped rather than awaited: the backend holds the promo's answer, so waiting for the
        // task here would not end.
        state()->promo().applyTapped();
        ASSERT_TRUE(backend.server().waitForHeld(1)) << c.code;
        // The backend counts requests across both cases, so the checks compare with the count
        // before this tap.
        const int payments = backend.requestCount("POST", "/payment");
        pay("balance");
        // Leaves time for a payment sent too early to reach the backend and be counted.
        settle(50);
        EXPECT_EQ(backend.requestCount("POST", "/payment"), payments) << c.code << ": nothing paid before the promo's answer";
        EXPECT_EQ(state()->step(), Step::processing) << c.code;
        backend.clearRoute("POST", "/promo");
        backend.server().releaseAll();
        ASSERT_TRUE(waitUntil([&] { return closed(); })) << c.code;
        ASSERT_EQ(backend.requestCount("POST", "/payment"), payments + 1) << c.code;
        const Json body = backend.lastRequest("/payment")->json();
        EXPECT_EQ(body.contains("promo_code"), c.applies) << c.code;
        ASSERT_TRUE(run->result) << c.code;
        EXPECT_EQ((*run->result)["cashback_credited"], c.applies) << c.code;
    }
}

// A promo that takes the whole price: the checkout shows the nothing it pays, an empty wallet
// pays it, and the order is recorded with what was paid.
TEST_F(CheckoutTest, AFullDiscountShowsAndRecordsWhatWasPaid)
{
    signIn();
    (*backend.accountForToken(FakeBackend::kMemberToken))["wallet"]["balance"] = 0;
    // The wallet holds nothing, so the balance payment below can only succeed if the discounted
    // price is what gets charged.
    ASSERT_TRUE(open(Step::selectMethod, 0));
    const QString id = orderId();
    EXPECT_EQ(state()->labels().priceText(), formatAudCents(999));
    state()->promo().setInput("FREEPLAN");
    awaitTask(state()->promo().apply());
    ASSERT_EQ(state()->promo().discount(), 100);
    EXPECT_EQ(state()->labels().priceText(), formatAudCents(0));
    pay("balance");
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_TRUE(run->result);
    for (const Json &order : (*backend.accountForToken(FakeBackend::kMemberToken))["orders"])
        if (order["id"] == id.toStdString())
            EXPECT_EQ(order["paid_amount"], 0) << "the order list shows what it was paid";
}

// With the whole price taken off, choosing the card goes straight to the payment: no card token is
// requested or sent, and the promo code alone accounts for the price.
TEST_F(CheckoutTest, FullDiscountPaysByCardWithoutTheCardStep)
{
    signIn();
    // The fixed reply completes the payment at once, and its id 8100 is the one the checkout must
    // report at the end.
    backend.overrideRoute("POST", "/payment", reply(200, Json{{"code", 0}, {"data", {{"id", 8100}, {"status", "completed"}}}}));
    ASSERT_TRUE(open());
    state()->promo().setInput("FREEPLAN");
    awaitTask(state()->promo().apply());
    pay("card");
    ASSERT_TRUE(waitForStep(Step::success));
    const Json body = backend.lastRequest("/payment")->json();
    EXPECT_FALSE(body.contains("token"));
    EXPECT_EQ(body["promo_code"], "FREEPLAN");
    EXPECT_EQ(processor.tokenRequests(), 0);
    EXPECT_EQ(state()->paymentId(), 8100);
}

} // namespace
