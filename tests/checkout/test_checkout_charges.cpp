// What the checkout charges, from the shop's plan cards to the fake backend's records: the price
// shown, the amount the order is recorded with and the promo's cash-back agree for every plan in
// both packagings, and a code that makes the order free is paid without a card or a store
// purchase.
#include "store_checkout_fixture.h"

#include <cmath>

#include "backend/models/rule.h"
#include "l10n/region/money_format.h"
#include "purchases/plan_purchase_sheet.h"
#include "purchases/shop_screen.h"
#include "shell/kit/tap_throttle.h"
#include "shell/nav/app_router.h"

using namespace tv;
using namespace tv::test;

namespace {

class CheckoutChargesTest : public StoreCheckoutTest {
protected:
    // Waits with virtual time running on, a little at a time.
    bool waitAdvancing(const std::function<bool()> &condition, int steps = 600)
    {
        for (int i = 0; i < steps; ++i) {
            if (condition())
                return true;
            clock.advance(Millis(50));
            settle(5);
        }
        return condition();
    }
    // The shop, shown afresh, once its cards carry the public rule's prices.
    ShopScreenState *openShop()
    {
        appRouter().go("/dashboard");
        waitAdvancing([&] { return findIn<ShopScreenState>(window->contentItem(), "shop-state") == nullptr; });
        appRouter().go("/shop");
        ShopScreenState *shop = nullptr;
        waitAdvancing([&] {
            shop = findIn<ShopScreenState>(window->contentItem(), "shop-state");
            return shop && shop->isInitialized() && !shop->planCards().isEmpty() && !displayPrices().empty();
        });
        return shop;
    }
    static int cardIndex(const ShopScreenState &shop, const std::string &id)
    {
        const QVariantList cards = shop.planCards();
        for (int i = 0; i < cards.size(); ++i)
            if (cards[i].toMap()["id"].toString().toStdString() == id)
                return i;
        return -1;
    }
    Json &member() { return *backend.accountForToken(FakeBackend::kMemberToken); }
    const Json *recordedOrder(const QString &id)
    {
        for (const Json &order : member()["orders"])
            if (order["id"] == id.toStdString())
                return &order;
        return nullptr;
    }
    // What the wallet was credited back for the order.
    std::int64_t cashbackFor(const QString &id)
    {
        std::int64_t sum = 0;
        for (const Json &tx : member()["wallet"]["transactions"])
            if (tx.value("reason", std::string()) == "promo_cashback" && tx["reference"] == "order:" + id.toStdString())
                sum += tx["amount"].get<std::int64_t>();
        return sum;
    }
};

// Each plan of the fixtures bought with a 20 % code: by a QR method in the direct packaging (two
// periods), in the store in the store packaging.
TEST_F(CheckoutChargesTest, ThePriceShownIsWhatTheOrderIsRecordedAtAndTheCashbackIsAShareOfIt)
{
    useVirtualTime();
    signIn();
    struct Packaging {
        const char *name;
        bool direct;
        const char *method;
        int quantity;
    };
    const Json products = backend.state()["products"];
    ASSERT_GE(products.size(), 3u);
    for (const Packaging p : {Packaging{"direct", true, "alipay", 2}, Packaging{"store", false, "apple", 1}}) {
        setDirectDistribution(p.direct);
        for (const Json &product : products) {
            const std::string productId = product["id"].get<std::string>();
            SCOPED_TRACE(std::string(p.name) + " " + productId);
            TapThrottle::resetForTests();
            ShopScreenState *shop = openShop();
            ASSERT_TRUE(shop);
            const int card = cardIndex(*shop, productId);
            ASSERT_GE(card, 0);
            shop->productTapped(card);
            if (p.direct) {
                ASSERT_TRUE(waitAdvancing([&] { return shop->planSheet() != nullptr; }));
                shop->planSheet()->choose(p.quantity);
                shop->planSheet()->confirm();
            }
            ASSERT_TRUE(waitAdvancing([&] { return state() && state()->step() == Step::selectMethod; }));
            const QString id = orderId();
            state()->promo().setInput("SPRING20");
            awaitTask(state()->promo().apply());
            ASSERT_EQ(state()->promo().discount(), 20);
            state()->selectMethod(p.method);
            if (!p.direct)
                ASSERT_TRUE(waitAdvancing([&] { return state()->storePrice().has_value(); }));
            const QString shown = state()->labels().priceText();
            const QString shownCashback = state()->labels().qrCashbackText();
            state()->primaryTapped();
            if (p.direct) {
                ASSERT_TRUE(waitAdvancing([&] { return state() && state()->step() == Step::qrCode; }));
                EXPECT_EQ(state()->labels().qrCashbackText(), shownCashback);
            }
            ASSERT_TRUE(waitAdvancing([&] { return !state(); })) << "paid and closed";
            const Json *order = recordedOrder(id);
            ASSERT_TRUE(order);
            ASSERT_EQ((*order)["status"], "completed");
            const auto paid = (*order)["paid_amount"].get<std::int64_t>();
            EXPECT_EQ(paid, product["price"].get<std::int64_t>() * p.quantity) << "one price per plan";
            EXPECT_EQ(shown.toStdString(), formatAudCents(double(paid)).toStdString());
            const std::int64_t cashback = cashbackFor(id);
            EXPECT_EQ(cashback, std::llround(double(paid) * 0.2));
            if (p.direct)
                EXPECT_EQ(shownCashback.toStdString(),
                          texts().cashbackAmountAfterPayment(formatAudCents(double(cashback))).toStdString());
        }
    }
}

// The plan's price changed after the shop listed it: once the order exists, the amount is what the
// chosen method will charge, and the balance is checked against the order's price.
TEST_F(CheckoutChargesTest, OnceTheOrderExistsTheAmountIsWhatTheChosenMethodCharges)
{
    signIn();
    for (Json &product : backend.state()["products"])
        if (product["id"] == "p-month")
            product["price"] = 1099;
    {
        QFile file(storeDir.filePath("catalogue.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        Json catalogue = Json::parse(file.readAll().toStdString());
        file.close();
        for (Json &product : catalogue["products"])
            if (product["id"] == "VORMELINDQUATHESPORALIXMON")
                product["display_price"] = "A$11.49";
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(catalogue.dump()));
    }
    struct Case {
        const char *name;
        bool direct;
        const char *method;
        const char *shown;
    };
    for (const Case c :
         {Case{"direct packaging, card", true, "card", "A$10.99"}, Case{"direct packaging, Alipay", true, "alipay", "A$10.99"},
          Case{"store packaging, App Store", false, "apple", "A$11.49"}}) {
        SCOPED_TRACE(c.name);
        setDirectDistribution(c.direct);
        // The wallet covers the listed price, not the order's.
        ASSERT_TRUE(open(Step::selectMethod, 1050));
        EXPECT_EQ(state()->labels().priceText().toStdString(), "A$9.99") << "no method chosen yet";
        EXPECT_FALSE(tileOf(*state(), "balance")["enabled"].toBool());
        state()->selectMethod("balance");
        EXPECT_FALSE(state()->selectedMethod());
        if (!c.direct)
            ASSERT_TRUE(waitUntil([&] { return state()->storePrice().has_value(); }));
        state()->selectMethod(c.method);
        EXPECT_EQ(state()->labels().priceText().toStdString(), c.shown);
        state()->close();
        settle(50);
    }
}

// A code that takes the whole price: the packaging's first method goes to the server without a
// token, and neither the store nor the card processor is asked.
TEST_F(CheckoutChargesTest, AFreeOrderIsPaidWithoutAStorePurchaseOrACardInEitherPackaging)
{
    signIn();
    struct Case {
        const char *name;
        bool direct;
        const char *method;
    };
    for (const Case c : {Case{"store packaging, App Store", false, "apple"}, Case{"direct packaging, card", true, "card"}}) {
        SCOPED_TRACE(c.name);
        setDirectDistribution(c.direct);
        ASSERT_TRUE(open());
        const QString id = orderId();
        // The direct packaging never offers the store.
        EXPECT_EQ(tileIds(*state()).contains("apple"), !c.direct);
        state()->promo().setInput("FREEPLAN");
        awaitTask(state()->promo().apply());
        ASSERT_EQ(state()->promo().discount(), 100);
        pay(c.method);
        ASSERT_TRUE(waitForStep(Step::success)) << qPrintable(state()->labels().errorText());
        const Json body = backend.lastRequest("/payment")->json();
        EXPECT_EQ(body["id"], id.toStdString());
        EXPECT_EQ(body["method"], c.method);
        EXPECT_FALSE(body.contains("token"));
        EXPECT_EQ(body["promo_code"], "FREEPLAN");
        EXPECT_TRUE(store->transactions().empty());
        EXPECT_EQ(processor.tokenRequests(), 0);
        const Json *order = recordedOrder(id);
        ASSERT_TRUE(order);
        EXPECT_EQ((*order)["status"], "completed");
        EXPECT_EQ((*order)["paid_amount"], 0);
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
        EXPECT_TRUE(run->result);
    }
}

} // namespace
