// Plans, servers, bonuses, orders, notices, legal documents, the rule map and the data adapters.
#include "backend/models/adapters.h"
#include "backend/models/bonus.h"
#include "backend/models/legal_document.h"
#include "backend/models/notice.h"
#include "backend/models/order.h"
#include "backend/models/product.h"
#include "backend/models/rule.h"
#include "backend/models/server.h"
#include "model_test_support.h"

namespace tv::testing {
namespace {

using Keys = std::vector<std::string>;

class CatalogModels : public ModelTest {};

TEST_F(CatalogModels, ProductDecodesAndEncodesOptionalPrices)
{
    const Product p = Product::fromJson(J(R"({"id": 3, "name": "Monthly", "price": 999, "original_price": 1299.0,
        "apple_sku": "VORMELINDQUATHESPORALIXMON", "period": 30, "created_at": "2024-05-01T10:00:00"})"));
    EXPECT_EQ(p.id, "3");
    // The real 1299.0 is accepted for the original price and becomes the integer 1299.
    EXPECT_EQ(p.originalPrice, std::optional<std::int64_t>(1299));
    EXPECT_EQ(show(p.createdAt), "2024-05-01T10:00:00.000Z");
    const Json full = p.toJson();
    EXPECT_EQ(keysOf(full),
              (Keys{"id", "name", "price", "original_price", "apple_sku", "period", "status", "created_at", "updated_at"}));
    EXPECT_EQ(full.at("period").dump(), "30.0"); // a real, also for whole days

    // The two optional members differ when unset: an empty apple_sku drops its key, while a
    // missing original_price keeps its key with a null value.
    const Json bare = Product::fromJson(J(R"({"apple_sku": ""})")).toJson();
    EXPECT_EQ(keysOf(bare), (Keys{"id", "name", "price", "original_price", "period", "status", "created_at", "updated_at"}));
    EXPECT_TRUE(bare.at("original_price").is_null());

    // A date without a time of day is refused, although a zone-less date with a time was accepted
    // above.
    EXPECT_EQ(outcome([] { return Product::fromJson(J(R"({"created_at": "2024-05-01"})")).id; }), "FormatException");
    // A fractional price throws; it is neither rounded nor cut.
    EXPECT_EQ(outcome([] { return Product::fromJson(J(R"({"price": 9.99})")).id; }), "TypeError");
}

TEST_F(CatalogModels, ProductListShapes)
{
    // products wins over data, so the second row counts 1 and not 2, but a null products falls
    // through to data. Input that is neither a list nor an object counts as empty, while a
    // products member of the wrong kind throws.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {R"([{"id": 1}, {"id": 2}])", "2"},
        {R"({"products": [{"id": 1}], "data": [{"id": 2}, {"id": 3}], "total": 1})", "1"},
        {R"({"data": [{"id": 2}, {"id": 3}]})", "2"},
        {R"({"products": null, "data": [{"id": 2}]})", "1"},
        {R"({})", "0"},
        {R"(5)", "0"},
        {R"({"products": {"id": 1}})", "TypeError"},
        {R"([1])", "TypeError"},
    };
    for (const auto &[data, expected] : cases) {
        // The cast picks the integer overload of show; a bare size() would be ambiguous between
        // the integer, bool and double ones.
        const std::string got = outcome([&] { return std::int64_t(ProductList::fromJson(J(data)).products.size()); });
        EXPECT_EQ(got, expected) << data;
    }
}

TEST_F(CatalogModels, ServerAndBonusEncodeInOrder)
{
    const Server s = Server::fromJson(J(R"({"id": 12, "zone": "jp-tyo", "addr": "203.0.113.5", "city": "Tokyo",
        "country": "JP", "premium": true, "created_at": "2024-05-01T10:00:00Z"})"));
    EXPECT_EQ(s.status, "active");
    EXPECT_EQ(keysOf(s.toJson()),
              (Keys{"id", "zone", "addr", "city", "country", "status", "premium", "created_at", "updated_at"}));
    // A server id must be a number. Text that an order would accept as its id is a TypeError here.
    EXPECT_EQ(outcome([] { return Server::fromJson(J(R"({"id": "12"})")).id; }), "TypeError");

    // Members that were not sent stay out of the map, and days is written as a real even when
    // whole.
    const Bonus plain = Bonus::fromJson(J(R"({"name": "first_login", "days": 3})"));
    EXPECT_EQ(plain.toJson().dump(), R"({"name":"first_login","days":3.0})");
    const Bonus full =
        Bonus::fromJson(J(R"({"name": "review", "days": 1.5, "available": false, "claimed": true, "reason": "done"})"));
    // available was sent as false and still gets its key, so false and not sent remain distinct
    // after encoding.
    EXPECT_EQ(keysOf(full.toJson()), (Keys{"name", "days", "available", "claimed", "reason"}));
}

TEST_F(CatalogModels, OrderDefaultsEncodingAndIdentity)
{
    // An order tolerates some bad members: payment methods given as plain text become an empty
    // list, and an unreadable date becomes no date.
    const Order bare = Order::fromJson(J(R"({"id": 77, "product_id": 3, "payment_methods": "card",
                                              "created_at": "not a date"})"));
    EXPECT_EQ(bare.amount, 1);
    EXPECT_EQ(bare.status, "pending");
    EXPECT_TRUE(bare.paymentMethods.isEmpty());
    EXPECT_FALSE(bare.createdAt);
    // The empty payment list is still written, while pk and the two dates are left out when unset.
    EXPECT_EQ(keysOf(bare.toJson()), (Keys{"id", "product_id", "amount", "status", "payment_methods"}));
    EXPECT_EQ(bare.toString(), "Order(id: 77, productId: 3, amount: 1, status: pending)");

    const Order full = Order::fromJson(J(R"({"id": "77", "product_id": "3", "amount": 2, "status": "completed",
        "payment_methods": ["card", "apple"], "pk": "pk_test_1", "created_at": "2024-05-01T10:00:00",
        "updated_at": "2024-05-01T10:05:00Z"})"));
    EXPECT_EQ(keysOf(full.toJson()),
              (Keys{"id", "product_id", "amount", "status", "payment_methods", "pk", "created_at", "updated_at"}));
    // Zone-less text is taken as UTC, so the encoded form gains milliseconds and a Z.
    EXPECT_EQ(full.toJson().at("created_at"), "2024-05-01T10:00:00.000Z");
    // The number 77 and the text "77" decode to the same id, and equality holds although amount
    // and status differ.
    EXPECT_EQ(full, bare); // same id
    // Even a whole amount is refused when it is written as a real.
    EXPECT_EQ(outcome([] { return Order::fromJson(J(R"({"amount": 1.0})")).id; }), "TypeError");
}

TEST_F(CatalogModels, OrderStatusFromText)
{
    // Matching ignores case and takes "complete" as well as "completed". Unknown text such as
    // "paid", and empty text, fall back to pending without an error.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"pending", "OrderStatus.pending"},   {"COMPLETED", "OrderStatus.completed"}, {"complete", "OrderStatus.completed"},
        {"Refunded", "OrderStatus.refunded"}, {"paid", "OrderStatus.pending"},        {"", "OrderStatus.pending"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(orderStatusText(orderStatusFromText(QString::fromUtf8(text))), expected) << text;
}

TEST_F(CatalogModels, NoticeDatesAndReadFlag)
{
    const Instant epoch = Instant::fromMicrosSinceEpoch(0, true);
    // The number 42 becomes the text "42", and neither the bad updated_at nor the bad read_at
    // makes decoding throw.
    const Notice n = Notice::fromJson(J(R"({"id": 5, "title": "Maintenance", "content": 42,
        "created_at": "2024-05-01T10:00:00Z", "updated_at": "bad", "is_read": true, "read_at": "x"})"));
    EXPECT_EQ(n.content, "42");
    EXPECT_EQ(show(n.createdAt), "2024-05-01T10:00:00.000Z");
    EXPECT_FALSE(n.updatedAt);
    EXPECT_TRUE(n.isRead);

    // Missing, unreadable and null creation times give the epoch, not the current time that users
    // and devices fall back to.
    for (const char *data : {R"({})", R"({"created_at": "yesterday"})", R"({"created_at": null})"})
        EXPECT_EQ(Notice::fromJson(J(data)).createdAt, epoch) << data;

    // is_read has to be a JSON boolean to count: the text "true" leaves the notice unread and
    // raises no error.
    const Notice unread = Notice::fromJson(J(R"({"id": "n1", "is_read": "true"})"));
    EXPECT_FALSE(unread.isRead);
    EXPECT_EQ(unread.status, "published");
    // asRead returns a changed copy; the const original stays unread.
    const Notice read = unread.asRead();
    EXPECT_TRUE(read.isRead);
    EXPECT_EQ(read.id, "n1");
}

TEST_F(CatalogModels, LegalDocumentKeepsIdAsSent)
{
    const LegalDocument d = LegalDocument::fromJson(J(R"({"id": 3, "hash": "ab12", "user_agreement": "Terms",
        "privacy_policy": "Privacy", "created_at": "2024-05-01T10:00:00"})"));
    // The id keeps its JSON kind, so 3 stays a number where most models here turn ids into text.
    // With no id sent, the map holds null.
    EXPECT_EQ(d.toJson().at("id"), 3);
    EXPECT_EQ(keysOf(d.toJson()), (Keys{"id", "hash", "user_agreement", "privacy_policy", "created_at", "updated_at"}));
    EXPECT_TRUE(LegalDocument::fromJson(J("{}")).toJson().at("id").is_null());
}

TEST_F(CatalogModels, CompleteLegalDocumentsKeepsOnlyFilledMaps)
{
    // An entry needs both texts non-blank. Entry 2 fails on spaces, 3 on a number and "text" on
    // not being an object, while the padded " T " of entry 4 still counts as filled.
    const Json docs = completeLegalDocuments(J(R"([
        {"id": 1, "user_agreement": "T", "privacy_policy": "P"},
        {"id": 2, "user_agreement": "T", "privacy_policy": "   "},
        {"id": 3, "user_agreement": 5, "privacy_policy": "P"},
        "text",
        {"id": 4, "user_agreement": " T ", "privacy_policy": "P"}])"));
    // The assertion ends the test on a wrong size, before docs[1] could index past the end.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].at("id"), 1);
    EXPECT_EQ(docs[1].at("id"), 4);
    // A single object is not treated as a list of one; it gives an empty result.
    EXPECT_TRUE(completeLegalDocuments(J(R"({"id": 1})")).empty());
}

TEST_F(CatalogModels, ReferralShortDomains)
{
    // Entries may be plain text, which is trimmed, or objects with a textual domain. The number,
    // the empty text, the object without a domain and the numeric domain are skipped without an
    // error.
    EXPECT_EQ(parseReferralShortDomains(J(R"([" alpha ", {"domain": "beta"}, 3, "", {"host": "x"}, {"domain": 4}])")),
              QStringList({"alpha", "beta"}));
    EXPECT_TRUE(parseReferralShortDomains(J(R"("alpha")")).isEmpty());
}

TEST_F(CatalogModels, DisplayPricesAreReplacedWhole)
{
    setDisplayPrices(J(R"({"MON": {"ios_onetime": 999, "ios_onetime_usd": 699}})"));
    EXPECT_EQ(displayPrices().at("MON").at("ios_onetime_usd"), 699);
    setDisplayPrices(J(R"({"YEA": {"windows_onetime": 8999}})"));
    // The second call replaces the whole map and does not merge into it, so MON is gone.
    EXPECT_FALSE(displayPrices().contains("MON"));
    // Null is stored as an empty object, so readers still get an object. It also leaves no prices
    // behind for tests that run later in the same process.
    setDisplayPrices(Json(nullptr));
    EXPECT_TRUE(displayPrices().is_object());
    EXPECT_TRUE(displayPrices().empty());
}

TEST_F(CatalogModels, PayoutConfigTakesTheRuleAsSentAndReadsItsOwnMapBack)
{
    // min_withdraw_config passes through as a map, the null fee takes its default of 200, and the
    // currencies 7 and null become "7" and empty text. The unknown member is dropped.
    const PayoutConfig sent = PayoutConfig::fromJson(J(R"({"min_withdraw_config": {"AUD": 5000}, "withdrawal_fee_config": null,
        "rate_fee_config": {"AUD": 0.02}, "supported_currencies": ["AUD", 7, null], "other": 1})"));
    const Json map = sent.toJson();
    EXPECT_EQ(map.dump(),
              R"({"min_withdraw_config":{"AUD":5000},"withdrawal_fee_config":200,)"
              R"("rate_fee_config":{"AUD":0.02},"supported_currencies":["AUD","7",""]})");
    EXPECT_EQ(PayoutConfig::fromJson(parseJson(writeJson(map))).toJson().dump(), map.dump()); // the stored copy
    // An empty object yields the full set of defaults, where min_withdraw_config is a plain number
    // and not a map by currency.
    EXPECT_EQ(PayoutConfig::fromJson(J("{}")).toJson().dump(),
              R"({"min_withdraw_config":50000,"withdrawal_fee_config":200,"rate_fee_config":{},)"
              R"("supported_currencies":["HKD","AUD","CNY"]})");
    // The defaults cover missing members; one that is present with the wrong kind throws.
    for (const char *wrong : {R"({"supported_currencies": "AUD"})", R"({"rate_fee_config": [1]})"})
        EXPECT_EQ(outcome([&] { return PayoutConfig::fromJson(J(wrong)).currencies.join(","); }), "TypeError") << wrong;
}

TEST_F(CatalogModels, ReferralRewardTierReadsItsOwnMapBack)
{
    // The two thresholds are flat fields here but are encoded inside one threshold object, as
    // member 5 and commission 100. fromJson has to unpack that nesting for the round trip to
    // match.
    ReferralRewardTier tier;
    tier.name = QStringLiteral("Silver");
    tier.directCommission = 10;
    tier.indirectCommission = {5, 2};
    tier.memberThreshold = 5;
    tier.commissionThreshold = 100;
    const Json map = tier.toJson();
    EXPECT_EQ(
        map.dump(),
        R"({"name":"Silver","direct_commission":10,"indirect_commission":[5,2],"threshold":{"member":5,"commission":100}})");
    EXPECT_EQ(ReferralRewardTier::fromJson(parseJson(writeJson(map))).toJson(), map);
    // Indirect commissions must be integers, so 0.5 is refused.
    EXPECT_EQ(outcome([] { return ReferralRewardTier::fromJson(J(R"({"indirect_commission": [0.5]})")).name; }), "TypeError");
}

TEST_F(CatalogModels, SingleDocumentAdapters)
{
    // The rule is dumped to text so outcome can show it: a found rule appears in single quotes, an
    // error without them.
    const auto rule = [](const char *data) {
        return outcome([&] { return QString::fromStdString(parseRuleDocument(J(data)).dump()); });
    };
    // The single member wins over the list; without it, the first element of the list is taken and
    // later ones are ignored.
    EXPECT_EQ(rule(R"({"rule": {"a": 1}, "rules": [{"b": 2}]})"), R"('{"a":1}')");
    EXPECT_EQ(rule(R"({"rules": [{"b": 2}, {"c": 3}]})"), R"('{"b":2}')");
    EXPECT_EQ(rule(R"({"rules": []})"), "Exception: No rule found");
    EXPECT_EQ(rule(R"({"rule": null})"), "Exception: No rule found");
    // A bare list is not searched for a rule, although the list adapters accept one.
    EXPECT_EQ(rule(R"([{"a": 1}])"), "Exception: No rule found");
    // A member that is present but holds the wrong kind is a TypeError, distinct from the
    // exception for finding nothing.
    EXPECT_EQ(rule(R"({"rule": [1]})"), "TypeError");
    EXPECT_EQ(rule(R"({"rules": [1]})"), "TypeError");

    const auto legal = [](const char *data) { return outcome([&] { return parseLegalDocument(J(data)).hash; }); };
    EXPECT_EQ(legal(R"({"legal": {"hash": "h1"}, "legals": [{"hash": "h2"}]})"), "'h1'");
    EXPECT_EQ(legal(R"({"legals": [{"hash": "h2"}]})"), "'h2'");
    EXPECT_EQ(legal(R"({})"), "Exception: No legal document found");
}

TEST_F(CatalogModels, UnwrapListAndPassThrough)
{
    // unwrapList binds the key and the element decoder and returns a callable, which takes either
    // a bare list or an object holding the list under that key.
    const auto orders = unwrapList<Order>("orders", &Order::fromJson);
    EXPECT_EQ(orders(J(R"({"orders": [{"id": 1}, {"id": 2}], "total": 2})")).size(), 2u);
    EXPECT_EQ(orders(J(R"([{"id": 1}])")).size(), 1u);
    EXPECT_TRUE(orders(J(R"({"tickets": [{"id": 1}]})")).empty());
    // A non-list under the key gives an empty result, unlike ProductList, which throws. A
    // non-object inside the list still throws.
    EXPECT_TRUE(orders(J(R"({"orders": {"id": 1}})")).empty());
    EXPECT_EQ(outcome([&] { return std::int64_t(orders(J(R"({"orders": [1]})")).size()); }), "TypeError");

    // Bonus lists use the empty key: only a bare list counts.
    const auto bonuses = unwrapList<Bonus>("", &Bonus::fromJson);
    EXPECT_EQ(bonuses(J(R"([{"name": "a"}, {"name": "b"}])")).size(), 2u);

    // b stays ahead of a, so the map keeps the order it was sent in and is not sorted.
    EXPECT_EQ(passThroughMap(J(R"({"b": 1, "a": 2})")).dump(), R"({"b":1,"a":2})");
    EXPECT_EQ(outcome([] { return QString::fromStdString(passThroughMap(J("[1]")).dump()); }), "TypeError");
}

} // namespace
} // namespace tv::testing
