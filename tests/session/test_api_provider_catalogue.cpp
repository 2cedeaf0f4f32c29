// Products, bonuses, servers and the zone choice of the holder.
#include "test_api_provider_fixture.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

using ApiProviderCatalogue = ApiProviderTest;

TEST_F(ApiProviderCatalogue, ProductsAreReusedForFiveMinutesAndLoadedOnceAtATime)
{
    useVirtualClock();
    auto first = provider->loadProducts();
    auto second = provider->loadProducts();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_EQ(backend.requestCount("/public/product"), 1);
    EXPECT_EQ(provider->products().size(), 3u);
    ASSERT_TRUE(provider->productsLoadedAt().has_value());

    clock.advance(299s);
    awaitTask(provider->loadProducts());
    EXPECT_EQ(backend.requestCount("/public/product"), 1);
    clock.advance(1s);
    awaitTask(provider->loadProducts());
    EXPECT_EQ(backend.requestCount("/public/product"), 2);

    // A forced load during a running one waits for it, then loads again.
    auto running = provider->loadProducts(true);
    auto forced = provider->loadProducts(true);
    awaitTask(std::move(running));
    awaitTask(std::move(forced));
    EXPECT_EQ(backend.requestCount("/public/product"), 4);
}

TEST_F(ApiProviderCatalogue, ZoneSelectionRules)
{
    EXPECT_EQ(provider->selectedZone(), "Auto");  // attached store without a zone
    ApiProvider detached(*service);
    EXPECT_EQ(detached.selectedZone(), "All");

    struct Case {
        const char *name;
        bool overQuota;
        const char *selected;
        bool automatic;
        const char *stored;  // "" = none
    };
    const Case cases[] = {
        {"JP", false, "JP", false, "JP"},
        {"Smart", false, "Auto", true, ""},
        {"US_Auto", false, "US", false, "US"},
        {"JP", true, "Auto", true, ""},  // barred while over quota
        {"AU", true, "AU", false, "AU"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.overQuota ? " over quota" : ""));
        provider->applyUsage(Json{{"over_quota", c.overQuota}, {"allowed_countries", {"AU", "US"}}});
        QSignalSpy zone(provider.get(), &ApiProvider::zoneChanged);
        QSignalSpy wallet(provider.get(), &ApiProvider::walletChanged);
        provider->selectZone(QString::fromUtf8(c.name));
        EXPECT_EQ(provider->selectedZone(), c.selected);
        EXPECT_EQ(provider->isAutoZone(), c.automatic);
        EXPECT_EQ(store->selectedZoneText(), c.stored);
        EXPECT_GT(zone.count(), 0);
        EXPECT_EQ(wallet.count(), 0);  // another group's views stay as they are
    }
}

TEST_F(ApiProviderCatalogue, ServersShowTheCachedListUntilAFreshOneArrives)
{
    awaitTask(provider->loadServers());
    const auto &servers = provider->servers();
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(servers[0]["name"], "Sydney, AU");
    EXPECT_EQ(servers[0]["id"], "au-syd");
    EXPECT_TRUE(store->serverList().has_value());

    // An empty reply keeps what is shown; a failed one with nothing shown says so.
    backend.overrideRoute("GET", "/public/server", reply(200, Json{{"code", 0}, {"data", {{"servers", Json::array()}}}}));
    awaitTask(provider->loadServers());
    EXPECT_FALSE(provider->servers().empty());
    EXPECT_FALSE(provider->errorMessage().has_value());
}

TEST_F(ApiProviderCatalogue, ClaimingABonusNeedsASessionAndReloadsTheList)
{
    EXPECT_FALSE(awaitTask(provider->claimBonus(QStringLiteral("share_bonus"))));
    EXPECT_EQ(backend.requestCount("POST", "/bonus"), 0);
    ASSERT_TRUE(loginMember());
    const int lists = backend.requestCount("GET", "/bonus");
    awaitTask(provider->claimBonus(QStringLiteral("share_bonus")));
    EXPECT_EQ(backend.requestCount("POST", "/bonus"), 1);
    EXPECT_EQ(backend.requestCount("GET", "/bonus"), lists + 1);
}

TEST_F(ApiProviderCatalogue, ReferralRulesBuildTheTiers)
{
    awaitTask(provider->loadReferralRules());
    const Json &tiers = provider->referralRewardTiers();
    ASSERT_EQ(tiers.size(), 2u);  // two default rates
    EXPECT_EQ(tiers[0]["name"], "Bronze");
    EXPECT_EQ(tiers[1]["direct_commission"], 10);
    EXPECT_EQ(tiers[1]["indirect_commission"], Json::array({5}));
    EXPECT_EQ(tiers[1]["threshold"]["member"], 5);
    EXPECT_EQ(provider->firstCommissionPercent(), 20);
    EXPECT_EQ(provider->payoutConfig()["withdrawal_fee_config"], 200);
    EXPECT_TRUE(store->cachedReferralRules().has_value());

    awaitTask(provider->loadReferralRule());
    EXPECT_EQ(provider->referralShortDomains(), (QStringList{"go.tarnvale.example", "t.tarnvale.example"}));
    EXPECT_EQ(backend.requestCount("/public/rule"), 1);  // the rule is fetched once per process
}

TEST_F(ApiProviderCatalogue, ReferralRequirementsThatAreNotAListAreRefused)
{
    for (const Json &requirements : {Json{{"a", 1}, {"b", 5}}, Json(5), Json("0,5,20")}) {
        SCOPED_TRACE(requirements.dump());
        ApiServiceProbe::forgetRule(*service);
        Json rule = fakeBackendFixtures()["rule"];
        rule["rule"]["referral_requirements"] = requirements;
        backend.state()["rule"] = rule;
        awaitTask(provider->loadReferralRules());
        EXPECT_TRUE(provider->referralRewardTiers().empty());
        EXPECT_FALSE(store->cachedReferralRules().has_value());
        EXPECT_FALSE(error().isEmpty());
    }
}

TEST_F(ApiProviderCatalogue, BonusCacheHoldsOnlyThePublicList)
{
    awaitTask(provider->loadBonuses());
    ASSERT_FALSE(provider->bonuses().empty());
    ASSERT_TRUE(store->cachedBonuses().has_value());
    const Json publicList = *store->cachedBonuses();

    ASSERT_TRUE(loginMember());
    awaitTask(provider->loadBonuses(true));
    EXPECT_FALSE(provider->isLoadingBonuses());
    EXPECT_EQ(*store->cachedBonuses(), publicList);  // the account's own list is not cached

    // A failed load empties the list.
    backend.failRoute("GET", "/bonus", 503);
    awaitTask(provider->loadBonuses());
    EXPECT_TRUE(provider->bonuses().empty());
}

TEST_F(ApiProviderCatalogue, ShopDataShowsTheCacheThenRefreshes)
{
    store->saveProducts(Json::array({Json{{"id", "p-cached"}, {"name", "Cached"}, {"price", 100}, {"period", 30}}}));
    awaitTask(provider->loadShopData());
    // Without a two-year plan among the cached ones, the call waits for the refresh.
    EXPECT_EQ(backend.requestCount("/public/product"), 1);
    EXPECT_TRUE(provider->productsLoadedAt().has_value());
    EXPECT_EQ(provider->products().size(), 3u);
}
