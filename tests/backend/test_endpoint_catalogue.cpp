// Every endpoint routine against the fake backend: what goes on the wire (method, path, body
// text with its key order, the token) and that the fixture replies decode with the models.
#include <chrono>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "backend/endpoints/endpoints.h"
#include "backend/network_manager.h"
#include "backend/shared_http_client.h"
#include "core/clock.h"
#include "storage/preferences_store.h"
#include "testkit/fake_backend.h"
#include "testkit/refusing_port.h"
#include "testkit/test_async.h"
#include "fake_backend_client_fixture.h"
#include "test_api_client_fixture.h"

using namespace tv;
using namespace tv::test;

namespace {

// Reduces a typed routine to its code, so that routines with different reply models fit the one
// function type held by Case::call. The task is taken by value and so lives in this coroutine's
// own frame for as long as the wait lasts.
template <typename T>
QCoro::Task<std::int64_t> codeOf(QCoro::Task<ApiResponse<T>> task)
{
    // The move is needed because QCoro::Task cannot be copied. The decoded data is dropped here,
    // so a row that needs to look at it must not go through codeOf.
    const ApiResponse<T> response = co_await std::move(task);
    co_return response.code;
}

const Json kDevice = {{"name", "Dev box"}, {"serial", "SER-T1"}}; // no "system": sent as ""

// Adds a signed-in client and an attempt counter to the fake backend fixture. gtest builds a new
// fixture object for each TEST_F, so the accounts and orders that catalogue rows create are
// carried from row to row within a test, not held in this object from one test to the next.
class EndpointCatalogue : public FakeBackendClientTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first and the token is placed afterwards, so each test body starts
        // with the member token on the client. A test that needs a signed-out client clears it
        // itself.
        FakeBackendClientTest::SetUp();
        client->setToken(QString::fromLatin1(FakeBackend::kMemberToken));
    }

    // Counts the attempts the request core makes (it runs the interceptors once per attempt).
    void countAttempts(int *attempts)
    {
        // The lambda stays in the client and holds the bare pointer, so the int must outlive the
        // last request the client makes. Each call of countAttempts adds one more interceptor:
        // calling it twice with the same int would count each attempt double.
        client->requestInterceptors.push_back(
            [attempts](const QString &, const QString &, const std::optional<Json> &body, const HttpHeaders &headers) {
                ++*attempts;
                // The result repeats the request as it came in, so counting changes nothing in it.
                // A missing body is written as null, which keeps it apart from an empty object: no
                // body gives null, "{}" stays {}.
                Json kept = {{"body", body ? *body : Json(nullptr)}, {"headers", Json::object()}};
                // Headers are keyed by name here, so if a name came twice the later value would
                // replace the earlier one.
                for (const auto &h : headers)
                    kept["headers"][h.first.toStdString()] = h.second.toStdString();
                return kept;
            });
    }
};

// The expected request and answer of one routine. The body is compared as text, so key order and
// spacing count. A null body and "{}" are different expectations: fetchUser must send nothing at
// all, while fetchDownline without a depth must send the two characters {}.
struct Wire {
    const char *method;
    const char *path; // as sent, under "/v1"
    const char *body; // exact JSON text; nullptr: no body
    // False is a check too: the request must then have no Authorization header, although the
    // client holds a token.
    bool auth;
    // The code the routine returns, which need not be 0 for the row to pass. Registering without a
    // code, for instance, is expected to give 401, and its method, path and body are compared all
    // the same.
    std::int64_t code; // what the fake answers
};

// One catalogue row: a label for failure messages, the routine to run and what it must put on the
// wire.
struct Case {
    const char *name;
    // A function rather than a finished task, because a task can be awaited for one request only.
    // The table can thus be run again by another test with that test's own client.
    std::function<QCoro::Task<std::int64_t>(ApiClient &)> call;
    Wire wire;
};

// In this order: later rows use what earlier rows created (order ord-6001, payment 8001,
// subscription sub-1 / pi_fake_1, the account "new@...").
const std::vector<Case> &catalogue()
{
    // Built on the first call and then shared by the tests that walk it. The rows keep no client
    // and no result, and their strings are literals, so nothing in the table depends on a fixture
    // that has since been destroyed.
    static const std::vector<Case> cases = {
        {"fetchUser", [](ApiClient &c) { return codeOf(UserApi(c).fetchUser()); }, {"POST", "/user", nullptr, true, 0}},
        {"fetchConfig", [](ApiClient &c) { return codeOf(MemberApi(c).fetchConfig()); }, {"POST", "/member", nullptr, true, 0}},
        {"fetchMembership",
         [](ApiClient &c) { return codeOf(MemberApi(c).fetchMembership(true)); },
         {"GET", "/member", nullptr, true, 0}},
        {"fetchDownline depth",
         [](ApiClient &c) { return codeOf(AffiliateApi(c).fetchDownline(1)); },
         {"POST", "/affiliate", R"({"depth":1})", true, 0}},
        {"fetchDownline",
         [](ApiClient &c) { return codeOf(AffiliateApi(c).fetchDownline()); },
         {"POST", "/affiliate", "{}", true, 0}},
        {"fetchReferralCode",
         [](ApiClient &c) { return codeOf(AffiliateApi(c).fetchReferralCode()); },
         {"GET", "/affiliate", nullptr, true, 0}},
        {"register with code",
         [](ApiClient &c) {
             // Creates the account that the e-mail deletion rows further down remove, so the
             // address and the password Pw-1 must match theirs. The nullopt adds no key to the
             // body, while the code and the referrer follow the device fields.
             return codeOf(AuthApi(c).registerAccount(kDevice, QStringLiteral("new@tarnvale.example"), QStringLiteral("Pw-1"),
                                                      std::nullopt, QStringLiteral("246810"), QStringLiteral("MARA01")));
         },
         {"POST", "/auth/register",
          R"({"email":"new@tarnvale.example","password":"Pw-1","name":"Dev box","serial":"SER-T1","system":"","code":"246810","referrer":"MARA01"})",
          false, 0}},
        {"register asks for a code",
         [](ApiClient &c) {
             // With the optional arguments left out, "code" and "referrer" are missing from the
             // body rather than sent empty. The answer is then 401, the request for a code.
             return codeOf(AuthApi(c).registerAccount(kDevice, QStringLiteral("late@tarnvale.example"), QStringLiteral("Pw-1")));
         },
         {"POST", "/auth/register",
          R"({"email":"late@tarnvale.example","password":"Pw-1","name":"Dev box","serial":"SER-T1","system":""})", false, 401}},
        {"registerGuest",
         [](ApiClient &c) { return codeOf(AuthApi(c).registerGuest(kDevice)); },
         {"POST", "/auth/register", R"({"name":"Dev box","serial":"SER-T1","system":""})", false, 0}},
        {"login by e-mail without descriptor",
         [](ApiClient &c) {
             // A null descriptor still sends the three device keys, each as an empty string. The
             // row stands before the one that resets this account's password to New-pass2, because
             // it signs in with the earlier password.
             return codeOf(AuthApi(c).login(Json(nullptr), QStringLiteral("member@tarnvale.example"), std::nullopt,
                                            QStringLiteral("Member-pass1")));
         },
         {"POST", "/auth/login",
          R"({"email":"member@tarnvale.example","password":"Member-pass1","name":"","serial":"","system":""})", false, 0}},
        {"login by username",
         [](ApiClient &c) {
             // Here "username" takes the place of "email" at the head of the body, and the
             // identifier given as nullopt is left out. The row must come before the deletion of
             // pilot42 further down.
             return codeOf(AuthApi(c).login(kDevice, std::nullopt, QStringLiteral("pilot42"), QStringLiteral("Pilot-pass1")));
         },
         {"POST", "/auth/login",
          R"({"username":"pilot42","password":"Pilot-pass1","name":"Dev box","serial":"SER-T1","system":""})", false, 0}},
        {"requestPasswordReset",
         [](ApiClient &c) {
             // First half of the reset: without a code the request is answered with 401. The next
             // row sends the same fields to the same path plus a code and gets 0.
             return codeOf(AuthApi(c).requestPasswordReset(kDevice, QStringLiteral("member@tarnvale.example"),
                                                           QStringLiteral("New-pass2")));
         },
         {"POST", "/auth/reset",
          R"({"email":"member@tarnvale.example","password":"New-pass2","name":"Dev box","serial":"SER-T1","system":""})", false,
          401}},
        {"resetPassword",
         [](ApiClient &c) {
             // The code is appended after the device fields, so the body is that of the row before
             // with one more key at its end.
             return codeOf(AuthApi(c).resetPassword(kDevice, QStringLiteral("member@tarnvale.example"),
                                                    QStringLiteral("New-pass2"), QStringLiteral("135790")));
         },
         {"POST", "/auth/reset",
          R"({"email":"member@tarnvale.example","password":"New-pass2","name":"Dev box","serial":"SER-T1","system":"","code":"135790"})",
          false, 0}},
        {"deleteAccount by e-mail asks for a code",
         [](ApiClient &c) {
             // Depends on the account made by "register with code". An e-mail account is not
             // deleted at the first request: the answer is 401 until a code is sent, as the next
             // row does.
             return codeOf(
                 AuthApi(c).deleteAccount(kDevice, QStringLiteral("new@tarnvale.example"), std::nullopt, QStringLiteral("Pw-1")));
         },
         {"POST", "/auth/delete",
          R"({"email":"new@tarnvale.example","password":"Pw-1","name":"Dev box","serial":"SER-T1","system":""})", false, 401}},
        {"confirmAccountDeletion",
         [](ApiClient &c) {
             // Same route and fields as the row before, with the code added last, and now the
             // answer is 0. A row that still needs this account has to be placed above this one.
             return codeOf(AuthApi(c).confirmAccountDeletion(kDevice, QStringLiteral("new@tarnvale.example"),
                                                             QStringLiteral("Pw-1"), QStringLiteral("112233")));
         },
         {"POST", "/auth/delete",
          R"({"email":"new@tarnvale.example","password":"Pw-1","name":"Dev box","serial":"SER-T1","system":"","code":"112233"})",
          false, 0}},
        {"deleteAccount by username",
         [](ApiClient &c) {
             // Unlike the e-mail account above, a username account is deleted by a single request
             // without a code, so 0 is expected at once.
             return codeOf(
                 AuthApi(c).deleteAccount(kDevice, std::nullopt, QStringLiteral("pilot42"), QStringLiteral("Pilot-pass1")));
         },
         {"POST", "/auth/delete",
          R"({"username":"pilot42","password":"Pilot-pass1","name":"Dev box","serial":"SER-T1","system":""})", false, 0}},
        {"listDevices", [](ApiClient &c) { return codeOf(DeviceApi(c).listDevices()); }, {"POST", "/device", nullptr, true, 0}},
        {"removeDevice encodes the serial",
         [](ApiClient &c) { return codeOf(DeviceApi(c).removeDevice(QStringLiteral("a/b c"))); },
         {"DELETE", "/device/a%2Fb%20c", nullptr, true, 0}},
        {"fetchWallet", [](ApiClient &c) { return codeOf(WalletApi(c).fetchWallet()); }, {"POST", "/wallet", nullptr, true, 0}},
        {"fetchBalance", [](ApiClient &c) { return codeOf(WalletApi(c).fetchBalance()); }, {"GET", "/wallet", nullptr, true, 0}},
        {"requestWithdrawal",
         [](ApiClient &c) {
             // The values are given in the order of the body keys, from name to target_currency.
             // The account number is text: as a number, 0610001234 would lose its leading zero.
             return codeOf(WalletApi(c).requestWithdrawal({QStringLiteral("Mara Member"), QStringLiteral("0610001234"),
                                                           QStringLiteral("1 Harbour St"), QStringLiteral("Sydney"),
                                                           QStringLiteral("2000"), QStringLiteral("AUD")}));
         },
         {"PUT", "/wallet",
          R"({"name":"Mara Member","account":"0610001234","address":"1 Harbour St","city":"Sydney","post":"2000","target_currency":"AUD"})",
          true, 0}},
        {"listPublicBonuses",
         [](ApiClient &c) { return codeOf(PublicApi(c).listPublicBonuses()); },
         {"POST", "/public/bonus", nullptr, false, 0}},
        {"fetchRule", [](ApiClient &c) { return codeOf(PublicApi(c).fetchRule()); }, {"GET", "/public/rule", nullptr, false, 0}},
        {"fetchLegalDocument",
         [](ApiClient &c) { return codeOf(PublicApi(c).fetchLegalDocument()); },
         {"GET", "/public/legal", nullptr, false, 0}},
        {"listBonuses", [](ApiClient &c) { return codeOf(BonusApi(c).listBonuses()); }, {"GET", "/bonus", nullptr, true, 0}},
        {"claimBonus",
         [](ApiClient &c) { return codeOf(BonusApi(c).claimBonus(QStringLiteral("refer_bonus"))); },
         {"POST", "/bonus", R"({"name":"refer_bonus"})", true, 0}},
        {"listOrders", [](ApiClient &c) { return codeOf(OrderApi(c).listOrders()); }, {"GET", "/order", nullptr, true, 0}},
        {"createOrder",
         [](ApiClient &c) { return codeOf(OrderApi(c).createOrder(QStringLiteral("p-month"), 2)); },
         {"POST", "/order", R"({"product_id":"p-month","amount":2})", true, 0}},
        {"cancelOrder",
         [](ApiClient &c) { return codeOf(OrderApi(c).cancelOrder(QStringLiteral("ord-6001"))); },
         {"DELETE", "/order/ord-6001", nullptr, true, 0}},
        {"cancelOrder encodes the id",
         [](ApiClient &c) { return codeOf(OrderApi(c).cancelOrder(QStringLiteral("a/b c"))); },
         {"DELETE", "/order/a%2Fb%20c", nullptr, true, 404}},
        {"createPayment without token and with an empty promo code",
         [](ApiClient &c) {
             // An empty promo code counts as none: neither "token" nor "promo_code" appears, and
             // only id and method are sent. The payment this makes is the 8001 that the next row
             // asks about, so the two must stay in this order.
             return codeOf(
                 PaymentApi(c).createPayment(QStringLiteral("ord-5002"), QStringLiteral("alipay"), std::nullopt, QString()));
         },
         {"POST", "/payment", R"({"id":"ord-5002","method":"alipay"})", true, 0}},
        {"checkPaymentStatus",
         [](ApiClient &c) { return codeOf(PaymentApi(c).checkPaymentStatus(8001)); },
         {"PUT", "/confirm/payment/8001", nullptr, true, 0}},
        {"confirmOrder",
         [](ApiClient &c) { return codeOf(OrderApi(c).confirmOrder(QStringLiteral("ord-5002"))); },
         {"PUT", "/confirm/order/ord-5002", nullptr, true, 0}},
        {"confirmOrder encodes the id",
         [](ApiClient &c) { return codeOf(OrderApi(c).confirmOrder(QStringLiteral("a/b c"))); },
         {"PUT", "/confirm/order/a%2Fb%20c", nullptr, true, 404}},
        {"createPayment with token and promo code",
         [](ApiClient &c) {
             // Shows both optional keys on the wire, token before promo_code. It runs after
             // ord-5002 has been through its payment and confirmation rows, and the expected
             // answer is 400. The request is compared in full even so.
             return codeOf(PaymentApi(c).createPayment(QStringLiteral("ord-5002"), QStringLiteral("card"),
                                                       QStringLiteral("tok_visa"), QStringLiteral("SAVE20")));
         },
         {"POST", "/payment", R"({"id":"ord-5002","method":"card","token":"tok_visa","promo_code":"SAVE20"})", true, 400}},
        {"listNotices", [](ApiClient &c) { return codeOf(NoticeApi(c).listNotices()); }, {"GET", "/notices", nullptr, true, 0}},
        {"unreadCount",
         [](ApiClient &c) { return codeOf(NoticeApi(c).unreadCount()); },
         {"GET", "/notices/unread-count", nullptr, true, 0}},
        {"markAllRead",
         [](ApiClient &c) { return codeOf(NoticeApi(c).markAllRead()); },
         {"POST", "/notices/read-all", "{}", true, 0}},
        {"markRead",
         [](ApiClient &c) { return codeOf(NoticeApi(c).markRead(QStringLiteral("n-2"))); },
         {"POST", "/notices/n-2/read", "{}", true, 0}},
        {"markRead encodes the id",
         [](ApiClient &c) { return codeOf(NoticeApi(c).markRead(QStringLiteral("a/b c"))); },
         {"POST", "/notices/a%2Fb%20c/read", "{}", true, 404}},
        {"publishNotice",
         [](ApiClient &c) { return codeOf(NoticeApi(c).publishNotice(QStringLiteral("Hi"), QStringLiteral("There"))); },
         {"POST", "/admin/notices", R"({"title":"Hi","content":"There"})", true, 403}},
        {"fetchReview", [](ApiClient &c) { return codeOf(ReviewApi(c).fetchReview()); }, {"GET", "/review", nullptr, true, 0}},
        {"submitReview",
         [](ApiClient &c) { return codeOf(ReviewApi(c).submitReview(4)); },
         {"POST", "/review", R"({"stars":4})", true, 0}},
        {"listTickets", [](ApiClient &c) { return codeOf(TicketApi(c).listTickets()); }, {"GET", "/ticket", nullptr, true, 0}},
        {"createTicket",
         [](ApiClient &c) { return codeOf(TicketApi(c).createTicket(QStringLiteral("Hello"), QStringLiteral("Need help"))); },
         {"POST", "/ticket", R"({"subject":"Hello","content":"Need help"})", true, 0}},
        {"replyTicket",
         [](ApiClient &c) { return codeOf(TicketApi(c).replyTicket(71, QStringLiteral("Still slow"))); },
         {"PUT", "/ticket/71", R"({"response":"Still slow"})", true, 0}},
        {"listProducts",
         [](ApiClient &c) { return codeOf(ProductApi(c).listProducts()); },
         {"POST", "/public/product", "{}", false, 0}},
        {"fetchHistory",
         [](ApiClient &c) { return codeOf(CommissionApi(c).fetchHistory()); },
         {"POST", "/commission", nullptr, true, 0}},
        {"fetchStats",
         [](ApiClient &c) { return codeOf(CommissionApi(c).fetchStats()); },
         {"GET", "/commission", nullptr, true, 0}},
        {"listServers",
         [](ApiClient &c) { return codeOf(ServerApi(c).listServers()); },
         {"GET", "/public/server", nullptr, false, 0}},
        {"createSubscription",
         [](ApiClient &c) { return codeOf(SubscriptionApi(c).createSubscription(QStringLiteral("Monthly"))); },
         {"POST", "/subscribe", R"({"plan_name":"Monthly"})", true, 0}},
        {"confirmSubscription",
         [](ApiClient &c) {
             // Both ids come from the createSubscription row directly above, so this row cannot be
             // moved ahead of it.
             return codeOf(SubscriptionApi(c).confirmSubscription(QStringLiteral("sub-1"), QStringLiteral("pi_fake_1"),
                                                                  QStringLiteral("card"), QStringLiteral("tok_visa")));
         },
         {"POST", "/subscribe/confirm",
          R"({"subscription_id":"sub-1","payment_intent_id":"pi_fake_1","method":"card","token":"tok_visa"})", true, 0}},
        {"checkSubscriptionStatus",
         [](ApiClient &c) { return codeOf(SubscriptionApi(c).checkSubscriptionStatus(QStringLiteral("pi_fake_1"))); },
         {"GET", "/subscribe/status/pi_fake_1", nullptr, true, 0}},
        {"checkSubscriptionStatus encodes the id",
         [](ApiClient &c) { return codeOf(SubscriptionApi(c).checkSubscriptionStatus(QStringLiteral("a/b c"))); },
         {"GET", "/subscribe/status/a%2Fb%20c", nullptr, true, 404}},
        {"applyPromoCode",
         [](ApiClient &c) { return codeOf(PromoApi(c).applyPromoCode(QStringLiteral("SAVE20"))); },
         {"POST", "/promo", R"({"code":"SAVE20"})", true, 0}},
    };
    return cases;
}

// Runs the whole table against one backend and one client, so the state left by each row is there
// for the next. Moving a row or taking one out can therefore change the code that a later row
// gets.
TEST_F(EndpointCatalogue, EveryRoutineSendsItsRequestAndDecodesTheFixtureReply)
{
    for (const Case &c : catalogue()) {
        SCOPED_TRACE(c.name);
        // The request log grows over the whole loop, so the count before the call is what shows
        // how many requests this row added.
        const int before = backend.server().requestCount();
        const std::int64_t code = awaitTask(c.call(*client));
        // Exactly one request is required, and the test stops otherwise: with none sent, the last
        // entry of the log would belong to the previous row, or not exist at all, and the
        // comparisons below would mean nothing.
        ASSERT_EQ(backend.server().requestCount(), before + 1);
        const TestRequest &sent = backend.server().requests().back();
        EXPECT_EQ(sent.method, QByteArray(c.wire.method));
        // The path is compared in its encoded form. For the serial "a/b c" it must be
        // /v1/device/a%2Fb%20c, where the slash stays inside the one segment instead of starting
        // another.
        EXPECT_EQ(sent.path, QStringLiteral("/v1") + QString::fromLatin1(c.wire.path));
        // A row with a null body expects an empty string here, so a stray "{}" would fail.
        EXPECT_EQ(sent.body.toStdString(), c.wire.body ? std::string(c.wire.body) : std::string());
        // Public and sign-in routines never carry the token, although the client holds one.
        EXPECT_EQ(sent.header("Authorization"), c.wire.auth ? QByteArray("Bearer tok-member-0001") : QByteArray());
        // Code 0 also means the fixture reply decoded with the routine's model.
        EXPECT_EQ(code, c.wire.code);
    }
}

// Routines that only read; every other one writes.
bool reads(const Wire &wire)
{
    // POST paths that only read. The full path decides: "/public/bonus" is listed, but a POST to
    // "/bonus" claims a bonus and is a write. A new catalogue row that reads by POST has to be
    // added here, or the test below will expect a single attempt from it.
    static const std::set<std::string> postReaders = {"/user",   "/member",       "/affiliate",      "/device",
                                                      "/wallet", "/public/bonus", "/public/product", "/commission"};
    // The method is wrapped in std::string because comparing two char pointers would compare
    // addresses, not text. PUT and DELETE match neither half and so count as writes, including the
    // payment status check, which is a PUT.
    return std::string(wire.method) == "GET" || (std::string(wire.method) == "POST" && postReaders.count(wire.path));
}

// Each row meets a connection that drops after its request has arrived, and the number of attempts
// shows whether the client took the routine for a reader or a writer. The replies come from the
// override, so the rows do not rely on each other's results here.
TEST_F(EndpointCatalogue, ReadersAreRepeatedAfterADroppedConnectionWritersNever)
{
    int attempts = 0;
    // Hooked in once, before the loop. Inside the loop every row would add a further counter, and
    // the numbers would climb from row to row.
    countAttempts(&attempts);
    for (const Case &c : catalogue()) {
        SCOPED_TRACE(c.name);
        // The connection closes once the request is in: a write may have been carried out.
        backend.overrideRoute(c.wire.method, QString::fromLatin1(c.wire.path).section(QLatin1Char('?'), 0, 0),
                              reply(200, {{"code", 0}}).dropped());
        // Reset before the call is made, since a QCoro task starts running as soon as it is
        // created and its first attempt may be counted before the next line.
        attempts = 0;
        auto call = c.call(*client);
        Running<std::int64_t> run(std::move(call));
        // The waits between repeats pass on the virtual clock, so the call is driven by moving
        // that clock on. The assertion stops the test if the call never ends, because the result
        // can be read only once it is there.
        ASSERT_TRUE(runOnVirtualTime(clock, [&] { return run.done(); }));
        // The prepared reply holds code 0, yet the caller must see -1: the connection was lost, so
        // no answer counts as received.
        EXPECT_EQ(run.result(), -1);
        // A reader: the fast re-send and the schedule's repeats (one for the cacheable membership
        // call), a writer: the one attempt.
        const bool cacheable = std::string(c.name) == "fetchMembership";
        // Worked out from the first attempt: a writer makes 1. fetchMembership makes 1 + 1 fast
        // re-send + 1 repeat = 3. The other readers make 1 + 1 + 3 repeats = 5. A change to the
        // retry schedule has to be carried over to these numbers.
        EXPECT_EQ(attempts, !reads(c.wire) ? 1 : cacheable ? 3 : 5);
        // Several rows share a route, such as the three that POST to /auth/register, so each row
        // takes its override away again.
        backend.clearRoute(c.wire.method, QString::fromLatin1(c.wire.path));
    }
}

// Covers an id in the middle of a path (markRead) and at its end (cancelOrder, removeDevice), with
// both the one-dot and the two-dot form.
TEST_F(EndpointCatalogue, DotIdsAreRefusedRatherThanLeavingTheirSegment)
{
    // Resolved as the segment or its parent, "." and ".." would reach another route ("/v1/read",
    // "/v1"), encoded or not.
    const std::vector<std::function<QCoro::Task<std::int64_t>(ApiClient &)>> calls = {
        [](ApiClient &c) { return codeOf(NoticeApi(c).markRead(QStringLiteral(".."))); },
        [](ApiClient &c) { return codeOf(OrderApi(c).cancelOrder(QStringLiteral("."))); },
        [](ApiClient &c) { return codeOf(DeviceApi(c).removeDevice(QStringLiteral(".."))); },
    };
    for (const auto &call : calls)
        EXPECT_EQ(awaitTask(call(*client)), 400);
    // No request has arrived, which shows that the 400s above were made by the client and not by
    // the backend.
    EXPECT_EQ(backend.server().requestCount(), 0);
    // Dots inside an id are an id like any other.
    EXPECT_EQ(awaitTask(codeOf(OrderApi(*client).cancelOrder(QStringLiteral("a..b")))), 404);
    // The id goes out unchanged, and the 404 is the backend's own answer for an order it does not
    // know. The check on dots must therefore look at the whole id, not search for dots within it.
    EXPECT_EQ(backend.server().requests().back().path, QStringLiteral("/v1/order/a..b"));
}

// A routine that needs the token must fail on the client's side when there is none, for a read
// (the wallet) as well as for a write (removing a device).
TEST_F(EndpointCatalogue, WithoutTokenAuthRoutinesSendNothing)
{
    client->setToken(std::nullopt);
    EXPECT_EQ(awaitTask(codeOf(WalletApi(*client).fetchWallet())), 401);
    EXPECT_EQ(awaitTask(codeOf(DeviceApi(*client).removeDevice(QStringLiteral("SER-MEMBER-1")))), 401);
    // Zero requests means both 401s came from the client. This has to be checked before the next
    // call, which does reach the backend.
    EXPECT_EQ(backend.server().requestCount(), 0);
    // A public routine needs no token, so it still succeeds with the same signed-out client.
    EXPECT_EQ(awaitTask(codeOf(ServerApi(*client).listServers())), 0);
}

// Both routines POST to /auth/register, so path and method cannot tell them apart. The difference
// in repeating has to come from the routine itself.
TEST_F(EndpointCatalogue, RegistrationIsNeverRepeatedWhileTheGuestCallIs)
{
    // A port that refuses: the one failure after which the request core may repeat a write.
    RefusingPort closed;
    const quint16 port = closed.port();
    // Points the client at the refusing port, so from here on no request reaches the fake backend
    // and -1 is the code to expect.
    client->networkManager().setBaseUrlForTesting(QStringLiteral("https://127.0.0.1:%1/v1").arg(port));
    int attempts = 0;
    countAttempts(&attempts);

    // Awaited directly, without moving the virtual clock, since a call that is made just once has
    // no wait between attempts.
    const auto registered = awaitTask(AuthApi(*client).registerAccount(
        kDevice, QStringLiteral("x@tarnvale.example"), QStringLiteral("Pw-1"), std::nullopt, QStringLiteral("246810")));
    EXPECT_EQ(registered.code, -1);
    EXPECT_EQ(attempts, 1);

    attempts = 0;
    // The slot is shared by the test and the coroutine below. Each holds its own reference, so the
    // coroutine can still write to it if the assertion further down leaves the test early.
    auto guest = std::make_shared<std::optional<ApiResponse<AuthToken>>>();
    // The lambda captures nothing and takes what it needs as parameters: these are moved into the
    // coroutine's frame, whereas captures would stay in the lambda object.
    auto drive = [](QCoro::Task<ApiResponse<AuthToken>> task,
                    std::shared_ptr<std::optional<ApiResponse<AuthToken>>> out) -> QCoro::Task<void> {
        *out = co_await std::move(task);
    };
    auto running = drive(AuthApi(*client).registerGuest(kDevice), guest);
    // Refused at once each time: only the waits between the attempts take (virtual) time.
    ASSERT_TRUE(runOnVirtualTime(clock, [&] { return guest->has_value(); }));
    EXPECT_EQ((*guest)->code, -1);
    // Only the fact of a repeat is checked, not how many there were, so a longer or shorter
    // schedule does not break this test.
    EXPECT_GT(attempts, 1);
}

// Tells three replies apart for each list routine: null data gives no value, an object without the
// expected key gives a list of size 0, and the regular reply gives a list with entries. Callers
// can thus distinguish "no data" from "nothing in the list".
TEST_F(EndpointCatalogue, ListDataNullGivesNoDataAndAMapWithoutTheKeyAnEmptyList)
{
    struct ListCase {
        const char *method;
        const char *path;
        std::function<QCoro::Task<std::optional<std::size_t>>(ApiClient &)> size;
    };
    // Turns a list reply of any model with a size() into an optional size, so the four routines
    // fit one table. The lambda has no captures, so the suspended coroutine does not depend on it.
    auto sizeOf = [](auto task) -> QCoro::Task<std::optional<std::size_t>> {
        const auto response = co_await std::move(task);
        // EXPECT and not ASSERT: a fatal assertion contains a plain return, which a coroutine may
        // not have.
        EXPECT_EQ(response.code, 0);
        if (!response.data)
            co_return std::nullopt;
        co_return response.data->size();
    };
    // The entries hold sizeOf by reference, so it must stay in scope until the loop is done.
    const std::vector<ListCase> lists = {
        {"GET", "/order", [&](ApiClient &c) { return sizeOf(OrderApi(c).listOrders()); }},
        {"GET", "/ticket", [&](ApiClient &c) { return sizeOf(TicketApi(c).listTickets()); }},
        {"GET", "/public/server", [&](ApiClient &c) { return sizeOf(ServerApi(c).listServers()); }},
        {"GET", "/bonus", [&](ApiClient &c) { return sizeOf(BonusApi(c).listBonuses()); }},
    };
    for (const ListCase &list : lists) {
        SCOPED_TRACE(list.path);
        backend.overrideRoute(list.method, list.path, reply(200, {{"code", 0}, {"message", ""}, {"data", nullptr}}));
        EXPECT_EQ(awaitTask(list.size(*client)), std::nullopt);
        // Replaces the override on the same route: the data is now an object, but its only key is
        // one the list models do not look for.
        backend.overrideRoute(list.method, list.path,
                              reply(200, {{"code", 0}, {"message", ""}, {"data", {{"other", Json::array({1})}}}}));
        EXPECT_EQ(awaitTask(list.size(*client)), std::optional<std::size_t>(0));
        backend.clearRoute(list.method, list.path);
        // With the override gone the regular reply is back and must have entries, which shows that
        // the two results above came from the replies and not from a routine that never finds
        // anything. Missing data counts as 0 here and fails the check.
        EXPECT_GT(awaitTask(list.size(*client)).value_or(0), 0u);
    }
}

// Follows two cached replies past a write. The product list and markAllRead both POST "{}", so the
// body cannot decide whether a call is a read that may be cached or a write that drops cached
// replies.
TEST_F(EndpointCatalogue, ProductListIsCachedWhileAnEmptyWriteBodyDropsTheUserReplies)
{
    client->beginStartup();
    client->openStartupGate();
    const auto first = awaitTask(ProductApi(*client).listProducts());
    const auto second = awaitTask(ProductApi(*client).listProducts());
    // Stops the test unless both replies hold data, since the next line dereferences them.
    ASSERT_TRUE(first.data && second.data);
    EXPECT_EQ(second.data->products.size(), first.data->products.size());
    // Two calls but one request: the second list was served from the cache.
    EXPECT_EQ(backend.requestCount("/public/product"), 1);

    awaitTask(UserApi(*client).fetchUser());
    awaitTask(UserApi(*client).fetchUser());
    EXPECT_EQ(backend.requestCount("/user"), 1);
    awaitTask(NoticeApi(*client).markAllRead()); // {} too, but a write
    // The write above has dropped the stored user reply, so this call goes out again. The count
    // for /user goes from 1 to 2.
    awaitTask(UserApi(*client).fetchUser());
    awaitTask(ProductApi(*client).listProducts());
    EXPECT_EQ(backend.requestCount("/user"), 2);
    // Still 1 after three calls: the write drops the user's replies but leaves the public product
    // list in the cache.
    EXPECT_EQ(backend.requestCount("/public/product"), 1);
    client->endStartup();
}

} // namespace
