#pragma once
// The App Store purchase client's tests: the client over the host's store channel and the store
// stand-in with the catalogue the bundle ships, handing its transactions to the fake backend.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../backend/fake_backend_client_fixture.h"
#include "testkit/fake_host.h"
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

// Being in an unnamed namespace, these constants and the fixture exist separately in each source
// file that includes this header.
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
        // Only four products get a prepared outcome; kYear, the default of request(), keeps its
        // shipped entry.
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
        // Built last, because it needs both the finished store and the running backend.
        charges.emplace(*store, backend);
    }
    void TearDown() override
    {
        // Comes before anything is taken down, as the check is made on the store and the backend.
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
        // Has to precede the reset: afterwards the orders no longer show which charge they
        // received. The case's name goes into the message, so a failure tells which step it came
        // before.
        charges->expectOnePerOrder(std::string("before ") + nextCase);
        backend.resetState();
    }
    // The account's id as the backend has it. request() and handOverHeld() both pass it, so what
    // one leaves held is looked for under the same account by the other.
    QString memberKey() const { return QString::fromStdString((*member)["user"]["id"].get<std::string>()); }
    // Takes the client as a parameter so that a test can use a second instance; the parameter
    // hides the fixture's backend client, hence this->client.
    HeldHandOverSummary handOverHeld(AppleIAP &client)
    {
        return test::awaitTask(
            client.handOverHeld(memberKey(), QString::fromLatin1(FakeBackend::kMemberToken), this->client, texts()));
    }
    // Gives the server's own order, not a copy, so a test can change it in place; null if the
    // member has no such order.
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
                // Erasing invalidates the iterator, so the loop must end here. Pointers obtained
                // earlier from order() should not be used afterwards either.
                orders.erase(it);
                return;
            }
    }
    // Buys for the member's order and fails the hand-over: answers the held transaction.
    QString leaveHeld()
    {
        backend.failRoute("POST", "/payment", 500);
        const StoreHandOverResult failed = pay(request());
        // The failure is lifted again, so the caller's next hand-over meets a backend that works
        // normally.
        backend.clearKnobs();
        // An empty string means that no transaction came out of the purchase, so callers should
        // check for it.
        return failed.transactionId.value_or(QString());
    }
    Json readJson(const QString &name) const
    {
        QFile file(dir.filePath(name));
        // A file that cannot be opened, for instance because it was never written, gives a null
        // Json; one with malformed content makes the parse throw.
        return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString()) : Json();
    }
    // Replaces the whole held file. The QFile is closed when the function returns, so the client
    // can read the new content right after.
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
    // Optional because it can only be made in SetUp, once the store exists.
    std::optional<test::StoreCharges> charges;
};

} // namespace
} // namespace tv
