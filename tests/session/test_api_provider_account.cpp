// Devices, orders, wallet, referrals and commissions of the holder.
#include "test_api_provider_fixture.h"

using namespace tv;
using namespace tv::test;

using ApiProviderAccount = ApiProviderTest;

TEST_F(ApiProviderAccount, DevicesWithLimitRemovalAndRateLimitFallback)
{
    ASSERT_TRUE(loginMember());
    EXPECT_EQ(provider->deviceLimit(), 10);  // nothing received yet
    awaitTask(provider->loadDevices());
    EXPECT_EQ(provider->deviceLimit(), 3);
    const std::size_t held = provider->devices().size();
    ASSERT_GE(held, 2u);

    // The current device is refused without a request.
    const int removals = backend.requestCount("DELETE", "/device/SER-MEMBER-1");
    EXPECT_FALSE(awaitTask(provider->removeDevice(QString::fromUtf8(FakeBackend::kMemberDeviceSerial))));
    EXPECT_EQ(error(), "The current device cannot be removed");
    EXPECT_EQ(backend.requestCount("DELETE", "/device/SER-MEMBER-1"), removals);

    // A rate-limited reload fails with the service's text and keeps the held list.
    backend.failRoute("POST", "/device", 429, Json{{"code", 429}, {"message", "Too many requests"}});
    awaitTask(provider->loadDevices());
    EXPECT_EQ(error(), "Rate limit exceeded. Using cached data.");
    EXPECT_EQ(provider->devices().size(), held);
    EXPECT_EQ(provider->deviceLimit(), 3);
    backend.clearKnobs();

    EXPECT_TRUE(awaitTask(provider->removeDevice(QStringLiteral("SER-MEMBER-2"))));
    EXPECT_EQ(provider->devices().size(), held - 1);
}

TEST_F(ApiProviderAccount, OrdersFilterCancelAndRateLimitFallback)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->loadOrders());
    const Json orders = provider->orders();
    ASSERT_FALSE(orders.empty());
    provider->setOrderStatusFilter(QStringLiteral("pending"));
    for (const auto &order : provider->filteredOrders())
        EXPECT_EQ(order["status"], "pending");
    provider->setOrderStatusFilter(QStringLiteral("all"));
    EXPECT_EQ(provider->filteredOrders(), provider->orders());

    backend.failRoute("GET", "/order", 429);
    awaitTask(provider->loadOrders());
    EXPECT_EQ(error(), "Rate limit exceeded. Using cached data.");
    EXPECT_EQ(provider->orders(), orders);
    backend.clearKnobs();

    // Cancelling a missing order reports the server's refusal.
    EXPECT_FALSE(awaitTask(provider->cancelOrder(QStringLiteral("no-such-order"))));
    EXPECT_FALSE(error().isEmpty());
}

TEST_F(ApiProviderAccount, WalletIsReadInTwoRequestsAndKeptInMemoryOnly)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->loadWallet());
    EXPECT_EQ(provider->balance(), 1250);
    EXPECT_EQ(provider->clearingBalance(), 300);
    EXPECT_EQ(provider->availableBalance(), 950);
    EXPECT_EQ(provider->walletId(), "w-100");
    EXPECT_EQ(backend.requestCount("GET", "/wallet"), 1);
    EXPECT_EQ(backend.requestCount("POST", "/wallet"), 1);
    EXPECT_FALSE(prefsFile().contains("w-100"));

    // A refused read changes nothing and is no error.
    backend.failRoute("GET", "/wallet", 403, Json{{"code", 403}, {"message", "Forbidden"}});
    awaitTask(provider->loadWallet());
    EXPECT_EQ(provider->availableBalance(), 950);
    EXPECT_FALSE(provider->errorMessage().has_value());
}

TEST_F(ApiProviderAccount, ReferralDataDoesNotSurviveLogoutOrAnotherAccount)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->loadReferralCode());
    awaitTask(provider->loadWallet());
    awaitTask(provider->loadCommissions());
    awaitTask(provider->loadDownline());
    awaitTask(provider->loadReferralStats());
    ASSERT_EQ(provider->referralCode(), "MARA01");
    ASSERT_EQ(provider->referralTier(), 2);
    ASSERT_FALSE(provider->commissionStats().empty());
    ASSERT_FALSE(provider->downline().empty());

    awaitTask(provider->logout());
    drainEvents();
    EXPECT_EQ(provider->referralCode(), QString());
    EXPECT_EQ(provider->referralTier(), 1);
    EXPECT_EQ(provider->walletId(), QString());
    EXPECT_EQ(provider->clearingBalance(), 0);
    EXPECT_TRUE(provider->commissionStats().empty());
    EXPECT_TRUE(provider->commissionHistory().empty());
    EXPECT_TRUE(provider->downline().empty());
    EXPECT_TRUE(provider->referralStats().empty());

    // The next account sees its own figures, never the cached ones of the last.
    ASSERT_TRUE(loginPilot());
    auto commissions = provider->loadCommissions();
    EXPECT_TRUE(provider->commissionStats().empty());  // nothing cached from the member shows first
    awaitTask(std::move(commissions));
    awaitTask(provider->loadReferralCode());
    EXPECT_EQ(provider->referralCode(), "PLT042");
    EXPECT_EQ(provider->referralTier(), 0);
    awaitTask(provider->loadDownline());
    EXPECT_NE(provider->downline(), fakeBackendFixtures()["accounts"][0]["downline"]);
}

TEST_F(ApiProviderAccount, CommissionReadsAreReusedUnlessForced)
{
    ASSERT_TRUE(loginMember());
    awaitTask(provider->loadCommissions());
    awaitTask(provider->loadCommissions());
    EXPECT_EQ(backend.requestCount("GET", "/commission"), 1);
    EXPECT_EQ(backend.requestCount("POST", "/commission"), 1);
    awaitTask(provider->loadCommissions(true));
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
        awaitTask(provider->loadReferralCode());
        EXPECT_EQ(error(), QStringLiteral("API missing: ") + QString::fromLatin1(key));
    }
}
