// The store channel against a local catalogue and ledger.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "channels/app_host_protocol.h"
#include "channels/method_channel.h"
#include "storekit_bridge.h"
#include "testkit/channel_calls.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

// Drives the store bridge over its method channel and checks each answer or error code against the
// ledger. The catalogue file decides how a purchase ends: every product's id carries its outcome,
// so a test picks the ending by picking the id. Calls go through the channel to the bridge and on
// to a store that the fixture also holds, which lets tests read transactions directly. Some tests
// rewrite the catalogue midway, and their expectations hold only if the store reads the file again
// after it was built. The catalogue must exist before the first call.
class StoreKitBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeCatalogue(Json::object());
        store = std::make_shared<storekit::Store>(dir.filePath(QStringLiteral("catalogue.json")),
                                                  dir.filePath(QStringLiteral("ledger.json")));
        bridge = std::make_unique<StoreKitBridge>(store);
        bridge->setup(messenger);
    }

    // Writes one product for each outcome, then lays the top-level keys of extra over the result.
    // With {"query_error": "offline"} the six products stay and one key is added; an extra that
    // had its own "products" would replace the whole list. Opening for writing truncates, so
    // nothing of the previous catalogue remains.
    void writeCatalogue(const Json &extra)
    {
        Json catalogue{{"products", Json::array()}};
        for (const char *outcome : {"verified", "unverified", "cancelled", "pending", "unknown", "error"}) {
            Json product{{"id", std::string("PLAN_") + outcome},
                         {"display_name", std::string("Plan ") + outcome},
                         {"description", "One month"},
                         {"display_price", "A$9.99"},
                         {"outcome", outcome}};
            // The reasons come back in the error messages: this one behind a fixed prefix, the one
            // for "error" as the whole message.
            if (std::string(outcome) == "unverified")
                product["reason"] = "signature mismatch";
            if (std::string(outcome) == "error")
                product["reason"] = "store unreachable";
            catalogue["products"].push_back(product);
        }
        catalogue.update(extra);
        QFile file(dir.filePath(QStringLiteral("catalogue.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(catalogue.dump()));
    }

    Json call(const QString &method, Json arguments = nullptr)
    {
        return test::callChannel(channel, method, std::move(arguments));
    }

    // For calls that must be refused: gives the error's code and message as a pair. Tests also use
    // it and drop the pair when only the effect on the ledger matters.
    std::pair<QString, QString> failure(const QString &method, Json arguments = nullptr)
    {
        return test::channelFailure(channel, method, std::move(arguments));
    }

    static Json product(const char *id) { return Json{{"productId", id}}; }

    // Members are destroyed in reverse order, so the bridge goes first, while the messenger it was
    // set up on still exists, and the directory holding both files goes last. The channel is built
    // from the messenger and has to stay below it.
    QTemporaryDir dir;
    Messenger messenger;
    MethodChannel channel{QStringLiteral("com.brenmoor.tarnvale/storekit"), messenger};
    std::shared_ptr<storekit::Store> store;
    std::unique_ptr<StoreKitBridge> bridge;
};

TEST_F(StoreKitBridgeTest, IsAvailableEvenWhenTheStoreFails)
{
    EXPECT_EQ(call(QStringLiteral("isAvailable")), Json(true));
    writeCatalogue(Json{{"query_error", "offline"}});
    // The array shows that this method ignores its arguments, while the query error shows that it
    // does not depend on the catalogue being readable.
    EXPECT_EQ(call(QStringLiteral("isAvailable"), Json::array()), Json(true));
}

TEST_F(StoreKitBridgeTest, QueryProduct)
{
    // The answer renames catalogue fields: display_price becomes price and display_name becomes
    // title. The comparison is exact, so a field such as outcome leaking into the answer would
    // fail here.
    EXPECT_EQ(call(QStringLiteral("queryProduct"), product("PLAN_verified")),
              (Json{{"id", "PLAN_verified"}, {"price", "A$9.99"}, {"title", "Plan verified"}, {"description", "One month"}}));
    // Null means that the store was asked and has no such product; a store that cannot be asked is
    // an error instead. An empty id counts as an unknown product, not as a missing argument.
    EXPECT_TRUE(call(QStringLiteral("queryProduct"), product("NOPE")).is_null());
    EXPECT_TRUE(call(QStringLiteral("queryProduct"), product("")).is_null());
    writeCatalogue(Json{{"query_error", "offline"}});
    EXPECT_EQ(failure(QStringLiteral("queryProduct"), product("PLAN_verified")),
              std::make_pair(QStringLiteral("QUERY_ERROR"), QStringLiteral("offline")));
}

TEST_F(StoreKitBridgeTest, ProductArgumentsAreChecked)
{
    // Three methods with five shapes each: no arguments, an id that is not text, an array, bare
    // text and an object without the key.
    for (const char *method : {"queryProduct", "purchase", "isProductAvailable"})
        for (const Json &arguments :
             {Json(), Json{{"productId", 5}}, Json::array({"PLAN_verified"}), Json("PLAN_verified"), Json::object()})
            EXPECT_EQ(failure(QString::fromLatin1(method), arguments),
                      std::make_pair(QStringLiteral("INVALID_ARGS"), QStringLiteral("productId is required")))
                << method << " " << arguments.dump();
    // Purchase was among the methods refused, so the check has to come before anything is written
    // to the ledger.
    EXPECT_TRUE(store->transactions().empty());
}

TEST_F(StoreKitBridgeTest, VerifiedPurchaseAnswersTheTransactionIdAndLeavesItToTheApp)
{
    // Buying the same product twice must give two transactions with separate ids, not the first
    // one again.
    const Json first = call(QStringLiteral("purchase"), product("PLAN_verified"));
    const Json second = call(QStringLiteral("purchase"), product("PLAN_verified"));
    ASSERT_TRUE(first.is_string());
    const auto transactions = store->transactions();
    ASSERT_EQ(transactions.size(), 2u);
    EXPECT_EQ(first, Json(std::to_string(transactions[0].id)));
    EXPECT_EQ(second, Json(std::to_string(transactions[1].id)));
    EXPECT_GT(transactions[0].id, std::uint64_t{1} << 32); // 64-bit ids survive as decimal text
    EXPECT_EQ(transactions[0].productId, QStringLiteral("PLAN_verified"));
    // Finished only when the App says its backend has verified it.
    EXPECT_FALSE(transactions[0].finished);
    // Takes the id in the text form that purchase answered, and closes that transaction alone.
    EXPECT_EQ(call(QStringLiteral("finishTransaction"), Json{{"transactionId", first}}), Json(true));
    EXPECT_TRUE(store->transactions()[0].finished);
    EXPECT_FALSE(store->transactions()[1].finished);
    // The id must be text and a number to its last character: 5 is refused for its type, and
    // "12ab" although it starts with digits.
    for (const Json &arguments : {Json(), Json{{"transactionId", 5}}, Json{{"transactionId", "12ab"}}, Json::object()})
        EXPECT_EQ(failure(QStringLiteral("finishTransaction"), arguments),
                  std::make_pair(QStringLiteral("INVALID_ARGS"), QStringLiteral("transactionId is required")))
            << arguments.dump();
}

// As a real store does, the stand-in delivers every verified transaction again, with the order,
// account and promo it was bought with, until the App finishes it; unverified ones are not delivered.
TEST_F(StoreKitBridgeTest, UnfinishedTransactionsComeBackUntilFinished)
{
    EXPECT_EQ(call(QStringLiteral("unfinishedTransactions")), Json::array());
    const Json bought =
        call(QStringLiteral("purchase"),
             Json{{"productId", "PLAN_verified"}, {"orderId", "ord-1"}, {"account", "u-1"}, {"promoCode", "SPRING20"}});
    const Json plain = call(QStringLiteral("purchase"), product("PLAN_verified"));
    // Only its trace in the ledger matters here: three purchases are recorded, yet the list below
    // must hold two.
    failure(QStringLiteral("purchase"), product("PLAN_unverified"));
    const Json open = call(QStringLiteral("unfinishedTransactions"));
    ASSERT_EQ(open.size(), 2u) << open.dump();
    EXPECT_EQ(open[0],
              (Json{{"transactionId", bought},
                    {"productId", "PLAN_verified"},
                    {"orderId", "ord-1"},
                    {"account", "u-1"},
                    {"promoCode", "SPRING20"}}));
    // Missing details differ on the wire: an order or account that was not given comes back as
    // empty text, while a promo code that was not given has no key at all.
    EXPECT_EQ(open[1], (Json{{"transactionId", plain}, {"productId", "PLAN_verified"}, {"orderId", ""}, {"account", ""}}));
    call(QStringLiteral("finishTransaction"), Json{{"transactionId", bought}});
    const Json left = call(QStringLiteral("unfinishedTransactions"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["transactionId"], plain);
}

TEST_F(StoreKitBridgeTest, UnverifiedPurchaseFailsAndStaysUnfinished)
{
    EXPECT_EQ(failure(QStringLiteral("purchase"), product("PLAN_unverified")),
              std::make_pair(QStringLiteral("VERIFICATION_FAILED"),
                             QStringLiteral("Transaction verification failed: signature mismatch")));
    // The failed purchase is still recorded, marked as unverified, so an error answer does not
    // mean an unchanged ledger.
    const auto transactions = store->transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_FALSE(transactions[0].finished);
    EXPECT_FALSE(transactions[0].verified);
}

TEST_F(StoreKitBridgeTest, PurchasesWithoutTransactionAnswerNull)
{
    // All three endings give the same null, so the caller cannot tell from the answer whether the
    // purchase was cancelled or is still pending.
    for (const char *id : {"PLAN_cancelled", "PLAN_pending", "PLAN_unknown"})
        EXPECT_TRUE(call(QStringLiteral("purchase"), product(id)).is_null()) << id;
    EXPECT_TRUE(store->transactions().empty());
}

TEST_F(StoreKitBridgeTest, PurchaseErrors)
{
    EXPECT_EQ(failure(QStringLiteral("purchase"), product("NOPE")),
              std::make_pair(QStringLiteral("PRODUCT_NOT_FOUND"), QStringLiteral("Product not found: NOPE")));
    EXPECT_EQ(failure(QStringLiteral("purchase"), product("PLAN_error")),
              std::make_pair(QStringLiteral("PURCHASE_ERROR"), QStringLiteral("store unreachable")));
    // The same catalogue failure that queryProduct reports as QUERY_ERROR reaches the caller of
    // purchase as PURCHASE_ERROR.
    writeCatalogue(Json{{"query_error", "offline"}});
    EXPECT_EQ(failure(QStringLiteral("purchase"), product("PLAN_verified")),
              std::make_pair(QStringLiteral("PURCHASE_ERROR"), QStringLiteral("offline")));
    EXPECT_TRUE(store->transactions().empty());
}

TEST_F(StoreKitBridgeTest, IsProductAvailable)
{
    // Availability means being in the catalogue; how a purchase would end plays no part. A failed
    // query answers false here rather than an error.
    EXPECT_EQ(call(QStringLiteral("isProductAvailable"), product("PLAN_pending")), Json(true));
    EXPECT_EQ(call(QStringLiteral("isProductAvailable"), product("NOPE")), Json(false));
    writeCatalogue(Json{{"query_error", "offline"}});
    EXPECT_EQ(call(QStringLiteral("isProductAvailable"), product("PLAN_pending")), Json(false));
}

TEST_F(StoreKitBridgeTest, EveryStoreMethodOfTheTableIsServed)
{
    // Walks the protocol's own table, so a method added there is tested without a change here.
    // Calls carry no arguments, which is why a refusal counts as served.
    for (const auto &row : apphost::kStoreMethods) {
        const QString method = apphost::wireText(row.name);
        SCOPED_TRACE(method.toStdString());
        try {
            call(method);
        } catch (const MissingPluginException &) {
            ADD_FAILURE() << "answered as not implemented";
        } catch (const PlatformException &) {
            // refused for want of a product or transaction: served
        }
    }
}

TEST_F(StoreKitBridgeTest, OtherMethodsAreNotImplemented)
{
    EXPECT_THROW(call(QStringLiteral("restorePurchases")), MissingPluginException);
    // Method names are matched with their case: this one differs from a served method in its first
    // letter only.
    EXPECT_THROW(call(QStringLiteral("IsAvailable")), MissingPluginException);
}

TEST_F(StoreKitBridgeTest, AnswersComeAfterTheCallReturns)
{
    // The handler itself never answers inside the call: the store replies on a later turn.
    MethodResult result(QStringLiteral("c"), QStringLiteral("isAvailable"), [](MethodAnswer) {});
    // Goes to the handler directly instead of through the channel, so the moment between its
    // return and the answer can be observed.
    bridge->handleCall(MethodCall{QStringLiteral("isAvailable"), nullptr}, result);
    EXPECT_FALSE(result.isAnswered());
    EXPECT_TRUE(test::waitUntil([&] { return result.isAnswered(); }));
}

} // namespace
} // namespace tv
