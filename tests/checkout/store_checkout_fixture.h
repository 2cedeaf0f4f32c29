#pragma once
// The store packaging's checkout against the store stand-in and the fake backend, as the App
// installs it, and a log of the banners a window is asked to show.
#include "checkout_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "channels/messenger.h"
#include "checkout/store_checkout.h"
#include "plans/store_purchase_client.h"
#include "shell/kit/qev_messenger.h"
#include "storekit/store.h"
#include "storekit_bridge.h"
#include "testkit/disk_full.h"
#include "testkit/store_disk_full.h"
#include "testkit/store_charges.h"

namespace tv::test {

// Every banner a window is asked to show, in order.
class BannerLog : public QObject {
public:
    explicit BannerLog(BannerHost *host) : m_host(host)
    {
        connect(host, &BannerHost::changed, this, [this] {
            for (const auto *banner : {&m_host->pending(), &m_host->current()})
                if (*banner && (*banner)->id > m_lastId) {
                    m_lastId = (*banner)->id;
                    messages << (*banner)->message;
                }
        });
    }
    int count(const QString &message) const { return int(messages.count(message)); }
    QStringList messages;

private:
    BannerHost *m_host;
    int m_lastId = 0;
};

// The store packaging's checkout as the App installs it: the store client buys the plan's
// product from the store stand-in (the catalogue the bundle ships) and hands the transaction to
// the fake backend.
class StoreCheckoutTest : public CheckoutTest {
protected:
    void SetUp() override
    {
        CheckoutTest::SetUp();
        setDirectDistribution(false);
        AppleIAP::setHeldFile(storeDir.filePath("held.json"));
        AppleIAP::resetInstance();
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNVALE_SHIPPED_CATALOGUE), storeDir.filePath("catalogue.json")));
        store = std::make_shared<storekit::Store>(storeDir.filePath("catalogue.json"), storeDir.filePath("ledger.json"));
        bridge = std::make_unique<StoreKitBridge>(store);
        bridge->setup(Messenger::instance());
        PaymentScreenState::setStorePurchase(payThroughAppStore);
        plan["apple_sku"] = "VORMELINDQUATHESPORALIXMON";
        charges.emplace(*store, backend);
    }
    void TearDown() override
    {
        charges->expectOnePerOrder("at the end");
        CheckoutTest::TearDown();
        Messenger::instance().setCallHandler(QString::fromLatin1(AppleIAP::kChannel), {});
        bridge.reset();
        AppleIAP::resetInstance();
        AppleIAP::setHeldFile({});
    }
    Json orderStatus(const QString &id)
    {
        for (const Json &o : (*backend.accountForToken(FakeBackend::kMemberToken))["orders"])
            if (o["id"] == id.toStdString())
                return o["status"];
        return nullptr;
    }
    // The transaction id the last payment request carried.
    QString sentToken() const
    {
        const auto sent = backend.lastRequest("/payment");
        return sent ? QString::fromStdString(sent->json().value("token", std::string())) : QString();
    }

    // Signed in, with the account's user id known (held purchases are kept under it).
    void signIn()
    {
        CheckoutTest::signIn();
        ASSERT_TRUE(waitUntil([&] { return !root->apiProvider()->userId().isEmpty(); }));
    }
    // Opens the checkout, buys in the store and fails the hand-over: answers the order's id, with
    // the checkout on its error step.
    QString failAStorePayment()
    {
        if (!open())
            return {};
        const QString id = orderId();
        backend.failRoute("POST", "/payment", 500, Json{{"code", 500}, {"message", "Receipt service down"}});
        pay("apple");
        const bool failed = waitForStep(Step::error);
        backend.clearKnobs();
        return failed ? id : QString();
    }
    // Buys in the store (with the promo code when given), fails the hand-over and closes the
    // checkout; answers the order's id.
    QString leaveAHeldPurchase(const char *promo = nullptr)
    {
        if (!open())
            return {};
        const QString id = orderId();
        if (promo) {
            state()->promo().setInput(promo);
            awaitTask(state()->promo().apply());
            if (state()->promo().code() != QString::fromLatin1(promo))
                return {};
        }
        backend.failRoute("POST", "/payment", 500, Json{{"code", 500}, {"message", "Receipt service down"}});
        pay("apple");
        if (!waitForStep(Step::error))
            return {};
        state()->secondaryTapped();
        if (!waitUntil([&] { return closed(); }))
            return {};
        backend.clearKnobs();
        return id;
    }

    // The disk fills as the store answers a purchase, after its charge is in the store's ledger.
    void fillTheDiskOnceCharged(std::optional<DiskFull> &full)
    {
        test::fillTheDiskOnceCharged(Messenger::instance(), *bridge, full);
    }
    BannerLog &banners()
    {
        if (!m_banners)
            m_banners = std::make_unique<BannerLog>(BannerHost::forWindow(window.get()));
        return *m_banners;
    }

    QTemporaryDir storeDir;
    std::optional<StoreCharges> charges;
    std::unique_ptr<BannerLog> m_banners;
    std::shared_ptr<storekit::Store> store;
    std::unique_ptr<StoreKitBridge> bridge;
};

} // namespace tv::test
