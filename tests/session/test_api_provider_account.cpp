// Devices, orders, wallet, referrals and commissions of the holder.
#include "test_api_provider_fixture.h"

#include <functional>

#include "session/wallet_holder.h"
#include "wallet_reply_map.h"
#include "session/devices_orders_holder.h"

using namespace tv;
using namespace tv::test;

using ApiProviderAccount = ApiProviderTest;

TEST_F(ApiProviderAccount, DevicesWithLimitRemovalAndRateLimitFallback)
{
    ASSERT_TRUE(loginMember());
    // Before any load the holder reports a default of 10; the reply then replaces it with the
    // account's own 3.
    EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 10); // nothing received yet
    awaitTask(provider->devicesOrdersHolder().loadDevices());
    EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 3);
    const std::size_t held = provider->devicesOrdersHolder().devices().size();
    // The steps below need two entries: the current device, which must be refused, and another
    // that can really be removed.
    ASSERT_GE(held, 2u);

    // The current device is refused without a request.
    const int removals = backend.requestCount("DELETE", "/device/SER-MEMBER-1");
    EXPECT_FALSE(awaitTask(provider->devicesOrdersHolder().removeDevice(QString::fromUtf8(FakeBackend::kMemberDeviceSerial))));
    EXPECT_EQ(error(), "The current device cannot be removed");
    // Comparing with the count taken before the call shows that the refusal was decided locally,
    // whatever the backend had already served.
    EXPECT_EQ(backend.requestCount("DELETE", "/device/SER-MEMBER-1"), removals);

    // A rate-limited reload fails with the service's text and keeps the held list.
    backend.failRoute("POST", "/device", 429, Json{{"code", 429}, {"message", "Too many requests"}});
    awaitTask(provider->devicesOrdersHolder().loadDevices());
    // The forced reply says "Too many requests", yet the error carries different wording, so the
    // text is set on the client side and not passed through from the server.
    EXPECT_EQ(error(), "Rate limit exceeded. Using cached data.");
    EXPECT_EQ(provider->devicesOrdersHolder().devices().size(), held);
    EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 3);
    // Lifts the forced 429 so that the removal below meets the backend's normal behaviour.
    backend.clearKnobs();

    EXPECT_TRUE(awaitTask(provider->devicesOrdersHolder().removeDevice(QStringLiteral("SER-MEMBER-2"))));
    // The list is one shorter straight after the removal is awaited; the test does not call
    // loadDevices() again.
    EXPECT_EQ(provider->devicesOrdersHolder().devices().size(), held - 1);
}

TEST_F(ApiProviderAccount, OrdersFilterCancelAndRateLimitFallback)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->devicesOrdersHolder().loadOrders());
    // A JSON copy of the orders, taken by value, so the check after the failed reload compares
    // against data the holder can no longer alter.
    const Json orders = ordersJson(provider->devicesOrdersHolder().orders());
    ASSERT_FALSE(orders.empty());
    provider->devicesOrdersHolder().setOrderStatusFilter(QStringLiteral("pending"));
    // The filtered list holds pointers to orders, so it is read at once and not kept across a
    // reload.
    for (const Order *order : provider->devicesOrdersHolder().filteredOrders())
        EXPECT_EQ(order->source["status"], "pending");
    provider->devicesOrdersHolder().setOrderStatusFilter(QStringLiteral("all"));
    Json filtered = Json::array();
    for (const Order *order : provider->devicesOrdersHolder().filteredOrders())
        filtered.push_back(order->source);
    // JSON arrays compare element by element, so "all" must return every order and also keep the
    // original sequence.
    EXPECT_EQ(filtered, ordersJson(provider->devicesOrdersHolder().orders()));

    backend.failRoute("GET", "/order", 429);
    awaitTask(provider->devicesOrdersHolder().loadOrders());
    EXPECT_EQ(error(), "Rate limit exceeded. Using cached data.");
    // The 429 must leave the earlier orders in place, neither emptied nor partly replaced.
    EXPECT_EQ(ordersJson(provider->devicesOrdersHolder().orders()), orders);
    // Without this the forced failure would still be set while the cancel below is meant to draw
    // the backend's own answer.
    backend.clearKnobs();

    // Cancelling a missing order reports the server's refusal.
    EXPECT_FALSE(awaitTask(provider->devicesOrdersHolder().cancelOrder(QStringLiteral("no-such-order"))));
    EXPECT_FALSE(error().isEmpty());
}

TEST_F(ApiProviderAccount, WalletIsReadInTwoRequestsAndKeptInMemoryOnly)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->walletHolder().loadWallet());
    EXPECT_EQ(provider->walletHolder().balance(), 1250);
    EXPECT_EQ(provider->walletHolder().clearingBalance(), 300);
    // Available is the balance less the part still clearing: 1250 - 300 = 950.
    EXPECT_EQ(provider->walletHolder().availableBalance(), 950);
    EXPECT_EQ(provider->walletHolder().walletId(), "w-100");
    EXPECT_EQ(backend.requestCount("GET", "/wallet"), 1);
    // One loadWallet() costs exactly one GET and one POST on the same path.
    EXPECT_EQ(backend.requestCount("POST", "/wallet"), 1);
    // The wallet id was received, as checked above, but must not reach the preferences file on
    // disk.
    EXPECT_FALSE(prefsFile().contains("w-100"));

    // A refused read changes nothing and is no error.
    backend.failRoute("GET", "/wallet", 403, Json{{"code", 403}, {"message", "Forbidden"}});
    awaitTask(provider->walletHolder().loadWallet());
    // Still 950 from the first load: the 403 on the GET neither clears nor zeroes the figures.
    EXPECT_EQ(provider->walletHolder().availableBalance(), 950);
    EXPECT_FALSE(provider->errorMessage().has_value());
}

TEST_F(ApiProviderAccount, ReferralDataDoesNotSurviveLogoutOrAnotherAccount)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->walletHolder().loadReferralCode());
    awaitTask(provider->walletHolder().loadWallet());
    awaitTask(provider->walletHolder().loadCommissions());
    awaitTask(provider->walletHolder().loadDownline());
    awaitTask(provider->walletHolder().loadReferralStats());
    // These are assertions because the checks after logout mean something only if there was data
    // to clear.
    ASSERT_EQ(provider->walletHolder().referralCode(), "MARA01");
    ASSERT_EQ(provider->walletHolder().referralTier(), 2);
    ASSERT_FALSE(provider->walletHolder().commissionStats().empty());
    ASSERT_FALSE(provider->walletHolder().downline().empty());

    awaitTask(provider->logout());
    // Runs whatever logout left queued, so a late write into the holder would show in the checks
    // below.
    drainEvents();
    EXPECT_EQ(provider->walletHolder().referralCode(), QString());
    // The cleared tier is 1, not 0. The member had 2 and the next account has 0, so each of the
    // three states can be told apart.
    EXPECT_EQ(provider->walletHolder().referralTier(), 1);
    EXPECT_EQ(provider->walletHolder().walletId(), QString());
    EXPECT_EQ(provider->walletHolder().clearingBalance(), 0);
    EXPECT_TRUE(provider->walletHolder().commissionStats().empty());
    EXPECT_TRUE(provider->walletHolder().commissionHistory().empty());
    EXPECT_TRUE(provider->walletHolder().downline().empty());
    EXPECT_TRUE(provider->walletHolder().referralStats().empty());

    // The next account sees its own figures, never the cached ones of the last.
    ASSERT_TRUE(loginPilot());
    // The task is kept and not awaited. A QCoro task runs at once up to its first suspension, so
    // the next line sees the holder before the reply has arrived.
    auto commissions = provider->walletHolder().loadCommissions();
    EXPECT_TRUE(provider->walletHolder().commissionStats().empty()); // nothing cached from the member shows first
    awaitTask(std::move(commissions));
    awaitTask(provider->walletHolder().loadReferralCode());
    EXPECT_EQ(provider->walletHolder().referralCode(), "PLT042");
    EXPECT_EQ(provider->walletHolder().referralTier(), 0);
    awaitTask(provider->walletHolder().loadDownline());
    // Entry 0 of the fixtures is the member's account, so a downline equal to it would mean the
    // last account's data had leaked through.
    EXPECT_NE(provider->walletHolder().downline(), fakeBackendFixtures()["accounts"][0]["downline"]);
}

TEST_F(ApiProviderAccount, CommissionReadsAreReusedUnlessForced)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->walletHolder().loadCommissions());
    awaitTask(provider->walletHolder().loadCommissions());
    // Two loads, one request of each kind: the second is answered from what the first one kept.
    EXPECT_EQ(backend.requestCount("GET", "/commission"), 1);
    EXPECT_EQ(backend.requestCount("POST", "/commission"), 1);
    awaitTask(provider->walletHolder().loadCommissions(true));
    // Passing true skips the kept copy, so both counts go from 1 to 2.
    EXPECT_EQ(backend.requestCount("GET", "/commission"), 2);
    EXPECT_EQ(backend.requestCount("POST", "/commission"), 2);
}

TEST_F(ApiProviderAccount, AReferralCodeReplyWithoutAFigureNamesIt)
{
    // No code in the user map to fall back on, so the failure shows.
    (*backend.account(QString::fromUtf8(FakeBackend::kMemberEmail)))["user"].erase("referral_code");
    ASSERT_TRUE(loginMember());
    // One round per required key. With "tier" erased, for example, the error must read "API
    // missing: tier".
    for (const char *key : {"code", "tier", "total_count", "total_commission"}) {
        SCOPED_TRACE(key);
        // Copied afresh from the fixtures each round, so exactly one key is missing at a time and
        // the error can name only that one.
        Json data = fakeBackendFixtures()["accounts"][0]["referral_code"];
        data.erase(key);
        backend.overrideRoute("GET", "/affiliate", reply(200, Json{{"code", 0}, {"message", "ok"}, {"data", data}}));
        awaitTask(provider->walletHolder().loadReferralCode());
        EXPECT_EQ(error(), QStringLiteral("API missing: ") + QString::fromLatin1(key));
    }
}

TEST_F(ApiProviderAccount, KeptReadsAnswerAgainExactlyAsTheyFirstDid)
{
    // One kept read: the route it calls, the fixture key that holds its data, and a function that
    // starts it. Since read is a function, the same call can be repeated under different
    // conditions.
    struct Case {
        const char *method;
        const char *path;
        const char *fixture;
        std::function<QCoro::Task<Json>(ApiService &)> read;
    };
    // All four reads share one store, so a reply kept for one route must not answer for another;
    // GET and POST on the same path are separate cases for that reason. The lambdas hold it by
    // shared_ptr, which keeps it alive while they exist.
    const auto keep = std::make_shared<WalletKept>();
    const Case cases[] = {
        {"GET", "/affiliate", "referral_code",
         [keep](ApiService &s) { return replyMapAfter(WalletCalls::fetchReferralCode(s, keep)); }},
        {"POST", "/affiliate", "downline", [keep](ApiService &s) { return replyMapAfter(WalletCalls::fetchAffiliate(s, keep)); }},
        {"GET", "/commission", "commission_stats",
         [keep](ApiService &s) { return replyMapAfter(WalletCalls::fetchCommissionStats(s, keep)); }},
        {"POST", "/commission", "commission_history",
         [keep](ApiService &s) { return replyMapAfter(WalletCalls::fetchCommissionHistory(s, keep)); }},
    };
    ASSERT_TRUE(loginMember());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Five minutes, far longer than the test runs. It is set again in every round because the
        // end of the previous round leaves it at zero.
        service->timings().fetchReuse = Millis(300000);
        const QString path = QString::fromLatin1(c.path);
        const Json data = fakeBackendFixtures()["accounts"][0][c.fixture];
        // A message unique to the route, such as "Fresh from GET /affiliate", so a repeated answer
        // can be traced to the reply it came from.
        const std::string text = std::string("Fresh from ") + c.method + " " + c.path;
        backend.overrideRoute(c.method, path, reply(200, Json{{"code", 0}, {"message", text}, {"data", data}}));
        const Json first = awaitTask(c.read(*service));
        ASSERT_EQ(first["code"], 0);
        EXPECT_EQ(first["message"], text);
        // Taken after the first read, so the next check measures only what the second read adds,
        // which must be nothing.
        const int sent = backend.requestCount(c.method, path);

        // Within the window the kept copy answers, with the server's own text.
        EXPECT_EQ(awaitTask(c.read(*service)), first);
        EXPECT_EQ(backend.requestCount(c.method, path), sent);

        // Outside it, a rate limit answers with the kept data.
        service->timings().fetchReuse = Millis(0);
        backend.failRoute(c.method, path, 429, Json{{"code", 429}, {"message", "Too many"}});
        // The answer keeps the failure code 429 and replaces the message, but its data is that of
        // the first read. A caller can thus show the figures and still tell that they are not
        // fresh.
        EXPECT_EQ(awaitTask(c.read(*service)),
                  (Json{{"code", 429}, {"message", "Rate limit exceeded. Using cached data."}, {"data", first["data"]}}));
        // Removes the forced 429 before the next case sets up its own route.
        backend.clearKnobs();
    }
}

TEST_F(ApiProviderAccount, StoredReferralFiguresShowAsTheyWereRead)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->walletHolder().loadCommissions());
    awaitTask(provider->walletHolder().loadDownline());
    // Taken by value, because the provider that owns the originals is replaced further down.
    const Json stats = provider->walletHolder().commissionStats();
    const Json history = provider->walletHolder().commissionHistory();
    const Json downline = provider->walletHolder().downline();
    ASSERT_FALSE(stats.empty());
    ASSERT_FALSE(history.empty());
    ASSERT_FALSE(downline.empty());
    // Both derived figures are joined into one string, so a single comparison covers the counts by
    // level and the joins of this month.
    const std::string counts = Json(provider->walletHolder().downlineCountsByLevel()).dump()
        + Json(provider->walletHolder().downlineJoinedThisMonth()).dump();

    // A new holder over the same store, its reads held: what shows meanwhile is the stored copy.
    service->timings().fetchReuse = Millis(0);
    // The new provider starts with nothing in memory but uses the same service. Attaching the same
    // store before any load is what lets it show the earlier figures.
    provider = std::make_unique<ApiProvider>(*service);
    provider->attachLocalStore(store.get());
    provider->setQevProvider(tunnel);
    // Both commission reads are held, since statistics and history come from separate requests and
    // either reply could otherwise overwrite the stored copy before it is checked.
    for (const char *method : {"GET", "POST"})
        backend.holdRoute(method, QStringLiteral("/commission"));
    backend.holdRoute("POST", QStringLiteral("/affiliate"));
    // Neither task is awaited yet: their replies are held, so waiting here would block before the
    // stored copy could be checked.
    auto commissions = provider->walletHolder().loadCommissions();
    auto shown = provider->walletHolder().loadDownline();
    EXPECT_EQ(provider->walletHolder().commissionStats(), stats);
    EXPECT_EQ(provider->walletHolder().commissionHistory(), history);
    EXPECT_EQ(provider->walletHolder().downline(), downline);
    // The derived figures must also match, which shows that they are worked out again from the
    // stored downline and do not need a fresh reply.
    EXPECT_EQ(Json(provider->walletHolder().downlineCountsByLevel()).dump()
                  + Json(provider->walletHolder().downlineJoinedThisMonth()).dump(),
              counts);
    backend.clearKnobs();
    // The held requests have to be let go before the two tasks are awaited, as they cannot finish
    // without their replies.
    backend.server().releaseAll();
    awaitTask(std::move(commissions));
    awaitTask(std::move(shown));
    // The real replies carry the same figures, so the change from stored to fresh data leaves what
    // is shown unaltered.
    EXPECT_EQ(provider->walletHolder().commissionStats(), stats);
    EXPECT_EQ(provider->walletHolder().downline(), downline);
}
