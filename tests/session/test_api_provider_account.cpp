// Devices, orders, wallet, referrals and commissions of the holder.
#include "test_api_provider_fixture.h"

using namespace tv;
using namespace tv::test;

using ApiProviderAccount = ApiProviderTest;

TEST_F(ApiProviderAccount, DevicesWithLimitRemovalAndRateLimitFallback)
{
    ASSERT_TRUE(loginMember());
    EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 10); // nothing received yet
    awaitTask(provider->devicesOrdersHolder().loadDevices());
    EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 3);
    const std::size_t held = provider->devicesOrdersHolder().devices().size();
    ASSERT_GE(held, 2u);

    // The current device is refused without a request.
    const int removals = backend.requestCount("DELETE", "/device/SER-MEMBER-1");
    EXPECT_FALSE(awaitTask(provider->devicesOrdersHolder().removeDevice(QString::fromUtf8(FakeBackend::kMemberDeviceSerial))));
    EXPECT_EQ(error(), "The current device cannot be removed");
    EXPECT_EQ(backend.requestCount("DELETE", "/device/SER-MEMBER-1"), removals);

    // A rate-limited reload fails with the service's text and keeps the held list.
    backend.failRoute("POST", "/device", 429, Json{{"code", 429}, {"message", "Too many requests"}});
    awaitTask(provider->devicesOrdersHolder().loadDevices());
    EXPECT_EQ(error(), "Rate limit exceeded. Using cached data.");
    EXPECT_EQ(provider->devicesOrdersHolder().devices().size(), held);
    EXPECT_EQ(provider->devicesOrdersHolder().deviceLimit(), 3);
    backend.clearKnobs();

    EXPECT_TRUE(awaitTask(provider->devicesOrdersHolder().removeDevice(QStringLiteral("SER-MEMBER-2"))));
    EXPECT_EQ(provider->devicesOrdersHolder().devices().size(), held - 1);
}

TEST_F(ApiProviderAccount, OrdersFilterCancelAndRateLimitFallback)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->devicesOrdersHolder().loadOrders());
    const Json orders = provider->devicesOrdersHolder().orders();
    ASSERT_FALSE(orders.empty());
    provider->devicesOrdersHolder().setOrderStatusFilter(QStringLiteral("pending"));
    for (const auto &order : provider->devicesOrdersHolder().filteredOrders())
        EXPECT_EQ(order["status"], "pending");
    provider->devicesOrdersHolder().setOrderStatusFilter(QStringLiteral("all"));
    EXPECT_EQ(provider->devicesOrdersHolder().filteredOrders(), provider->devicesOrdersHolder().orders());

    backend.failRoute("GET", "/order", 429);
    awaitTask(provider->devicesOrdersHolder().loadOrders());
    EXPECT_EQ(error(), "Rate limit exceeded. Using cached data.");
    EXPECT_EQ(provider->devicesOrdersHolder().orders(), orders);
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
    EXPECT_EQ(provider->walletHolder().availableBalance(), 950);
    EXPECT_EQ(provider->walletHolder().walletId(), "w-100");
    EXPECT_EQ(backend.requestCount("GET", "/wallet"), 1);
    EXPECT_EQ(backend.requestCount("POST", "/wallet"), 1);
    EXPECT_FALSE(prefsFile().contains("w-100"));

    // A refused read changes nothing and is no error.
    backend.failRoute("GET", "/wallet", 403, Json{{"code", 403}, {"message", "Forbidden"}});
    awaitTask(provider->walletHolder().loadWallet());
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
    ASSERT_EQ(provider->walletHolder().referralCode(), "MARA01");
    ASSERT_EQ(provider->walletHolder().referralTier(), 2);
    ASSERT_FALSE(provider->walletHolder().commissionStats().empty());
    ASSERT_FALSE(provider->walletHolder().downline().empty());

    awaitTask(provider->logout());
    drainEvents();
    EXPECT_EQ(provider->walletHolder().referralCode(), QString());
    EXPECT_EQ(provider->walletHolder().referralTier(), 1);
    EXPECT_EQ(provider->walletHolder().walletId(), QString());
    EXPECT_EQ(provider->walletHolder().clearingBalance(), 0);
    EXPECT_TRUE(provider->walletHolder().commissionStats().empty());
    EXPECT_TRUE(provider->walletHolder().commissionHistory().empty());
    EXPECT_TRUE(provider->walletHolder().downline().empty());
    EXPECT_TRUE(provider->walletHolder().referralStats().empty());

    // The next account sees its own figures, never the cached ones of the last.
    ASSERT_TRUE(loginPilot());
    auto commissions = provider->walletHolder().loadCommissions();
    EXPECT_TRUE(provider->walletHolder().commissionStats().empty()); // nothing cached from the member shows first
    awaitTask(std::move(commissions));
    awaitTask(provider->walletHolder().loadReferralCode());
    EXPECT_EQ(provider->walletHolder().referralCode(), "PLT042");
    EXPECT_EQ(provider->walletHolder().referralTier(), 0);
    awaitTask(provider->walletHolder().loadDownline());
    EXPECT_NE(provider->walletHolder().downline(), fakeBackendFixtures()["accounts"][0]["downline"]);
}

TEST_F(ApiProviderAccount, CommissionReadsAreReusedUnlessForced)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->walletHolder().loadCommissions());
    awaitTask(provider->walletHolder().loadCommissions());
    EXPECT_EQ(backend.requestCount("GET", "/commission"), 1);
    EXPECT_EQ(backend.requestCount("POST", "/commission"), 1);
    awaitTask(provider->walletHolder().loadCommissions(true));
    EXPECT_EQ(backend.requestCount("GET", "/commission"), 2);
    EXPECT_EQ(backend.requestCount("POST", "/commission"), 2);
}

TEST_F(ApiProviderAccount, AReferralCodeReplyWithoutAFigureNamesIt)
{
    // No code in the user map to fall back on, so the failure shows.
    (*backend.account(QString::fromUtf8(FakeBackend::kMemberEmail)))["user"].erase("referral_code");
    ASSERT_TRUE(loginMember());
    for (const char *key : {"code", "tier", "total_count", "total_commission"}) {
        SCOPED_TRACE(key);
        Json data = fakeBackendFixtures()["accounts"][0]["referral_code"];
        data.erase(key);
        backend.overrideRoute("GET", "/affiliate", reply(200, Json{{"code", 0}, {"message", "ok"}, {"data", data}}));
        awaitTask(provider->walletHolder().loadReferralCode());
        EXPECT_EQ(error(), QStringLiteral("API missing: ") + QString::fromLatin1(key));
    }
}
