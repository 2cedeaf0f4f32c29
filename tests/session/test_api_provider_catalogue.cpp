// Products, bonuses, servers and the zone choice of the holder.
#include "test_api_provider_fixture.h"
#include "session/wallet_holder.h"
#include "session/membership_holder.h"
#include "session/catalogue_holder.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

using ApiProviderCatalogue = ApiProviderTest;

// The request count is the measure throughout: 1 after two overlapping loads, still 1 inside the
// reuse period, 2 once it has run out and 4 after two forced loads. The virtual clock makes the
// five-minute limit exact without any real waiting.
TEST_F(ApiProviderCatalogue, ProductsAreReusedForFiveMinutesAndLoadedOnceAtATime)
{
    useVirtualClock();
    // Both tasks are started before either is awaited, so the second call meets the first one
    // still in flight. Awaiting the first straight away would test the reuse of a finished load
    // instead.
    auto first = provider->catalogueHolder().loadProducts();
    auto second = provider->catalogueHolder().loadProducts();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_EQ(backend.requestCount("/public/product"), 1);
    EXPECT_EQ(provider->catalogueHolder().products().size(), 3u);
    ASSERT_TRUE(provider->catalogueHolder().productsLoadedAt().has_value());

    // 299 s is still inside the period and the next second makes it 300 s, so a list exactly five
    // minutes old already counts as stale.
    clock.advance(299s);
    awaitTask(provider->catalogueHolder().loadProducts());
    EXPECT_EQ(backend.requestCount("/public/product"), 1);
    clock.advance(1s);
    awaitTask(provider->catalogueHolder().loadProducts());
    EXPECT_EQ(backend.requestCount("/public/product"), 2);

    // A forced load during a running one waits for it, then loads again.
    auto running = provider->catalogueHolder().loadProducts(true);
    // Neither forced call joins the other: the count goes from 2 to 4, where a shared request
    // would leave it at 3.
    auto forced = provider->catalogueHolder().loadProducts(true);
    awaitTask(std::move(running));
    awaitTask(std::move(forced));
    EXPECT_EQ(backend.requestCount("/public/product"), 4);
}

TEST_F(ApiProviderCatalogue, ZoneSelectionRules)
{
    EXPECT_EQ(provider->catalogueHolder().selectedZone(), "Auto"); // attached store without a zone
    // This holder gets no attachLocalStore call, which is why its default is "All" and not "Auto".
    ApiProvider detached(*service);
    EXPECT_EQ(detached.catalogueHolder().selectedZone(), "All");

    // The cases run in order on one holder, so each starts from the zone the previous one left.
    // The results go Auto, JP, Auto, US, Auto, AU, a change at every step, and the zoneChanged
    // check below relies on that. Keep neighbouring results different when adding a case.
    struct Case {
        const char *name;
        bool overQuota;
        const char *selected;
        bool automatic;
        const char *stored; // "" = none
    };
    // "Smart" selects the automatic zone and stores nothing, while "US_Auto" is reduced to the
    // plain country "US". Over quota the allowed list {AU, US} decides: "JP" falls back to Auto
    // and "AU" is kept.
    const Case cases[] = {
        {"JP", false, "JP", false, "JP"},      {"Smart", false, "Auto", true, ""},
        {"US_Auto", false, "US", false, "US"}, {"JP", true, "Auto", true, ""}, // barred while over quota
        {"AU", true, "AU", false, "AU"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.overQuota ? " over quota" : ""));
        // The usage is applied before the spies exist, so signals it causes are not counted as
        // coming from selectZone.
        provider->membershipHolder().applyUsage(Json{{"over_quota", c.overQuota}, {"allowed_countries", {"AU", "US"}}});
        QSignalSpy zone(&provider.get()->catalogueHolder(), &CatalogueHolder::zoneChanged);
        QSignalSpy wallet(&provider.get()->walletHolder(), &WalletHolder::walletChanged);
        provider->catalogueHolder().selectZone(QString::fromUtf8(c.name));
        EXPECT_EQ(provider->catalogueHolder().selectedZone(), c.selected);
        EXPECT_EQ(provider->catalogueHolder().isAutoZone(), c.automatic);
        EXPECT_EQ(store->selectedZoneText(), c.stored);
        EXPECT_GT(zone.count(), 0);
        EXPECT_EQ(wallet.count(), 0); // another group's views stay as they are
    }
}

// The first load must fill both the holder and the store, since the second part checks that this
// list survives a reply without servers.
TEST_F(ApiProviderCatalogue, ServersShowTheCachedListUntilAFreshOneArrives)
{
    awaitTask(provider->catalogueHolder().loadServers());
    const auto &servers = provider->catalogueHolder().servers();
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(servers[0]["name"], "Sydney, AU");
    EXPECT_EQ(servers[0]["id"], "au-syd");
    EXPECT_TRUE(store->serverList().has_value());

    // An empty reply keeps what is shown; a failed one with nothing shown says so.
    backend.overrideRoute("GET", "/public/server", reply(200, Json{{"code", 0}, {"data", {{"servers", Json::array()}}}}));
    // A 200 with code 0 and an empty array is a successful answer, not a failure, so the earlier
    // list stays and no error message is set.
    awaitTask(provider->catalogueHolder().loadServers());
    EXPECT_FALSE(provider->catalogueHolder().servers().empty());
    EXPECT_FALSE(provider->errorMessage().has_value());
}

// Signed out, the claim answers false and sends nothing. Signed in, one POST is followed by one
// GET of the list.
TEST_F(ApiProviderCatalogue, ClaimingABonusNeedsASessionAndReloadsTheList)
{
    EXPECT_FALSE(awaitTask(provider->catalogueHolder().claimBonus(QStringLiteral("share_bonus"))));
    EXPECT_EQ(backend.requestCount("POST", "/bonus"), 0);
    ASSERT_TRUE(loginMember());
    // The baseline is taken after the login, so list requests made by signing in do not count
    // towards the one the claim must add.
    const int lists = backend.requestCount("GET", "/bonus");
    awaitTask(provider->catalogueHolder().claimBonus(QStringLiteral("share_bonus")));
    EXPECT_EQ(backend.requestCount("POST", "/bonus"), 1);
    EXPECT_EQ(backend.requestCount("GET", "/bonus"), lists + 1);
}

TEST_F(ApiProviderCatalogue, ReferralRulesBuildTheTiers)
{
    awaitTask(provider->catalogueHolder().loadReferralRules());
    const Json &tiers = provider->catalogueHolder().referralRewardTiers();
    ASSERT_EQ(tiers.size(), 2u); // two default rates
    EXPECT_EQ(tiers[0]["name"], "Bronze");
    EXPECT_EQ(tiers[1]["direct_commission"], 10);
    EXPECT_EQ(tiers[1]["indirect_commission"], Json::array({5}));
    EXPECT_EQ(tiers[1]["threshold"]["member"], 5);
    EXPECT_EQ(provider->catalogueHolder().firstCommissionPercent(), 20);
    EXPECT_EQ(provider->catalogueHolder().payoutConfig()["withdrawal_fee_config"], 200);
    EXPECT_TRUE(store->cachedReferralRules().has_value());

    // loadReferralRule is a different call from loadReferralRules above, yet both draw on the same
    // fetched rule, so the count stays at 1.
    awaitTask(provider->catalogueHolder().loadReferralRule());
    EXPECT_EQ(provider->catalogueHolder().referralShortDomains(), (QStringList{"go.tarnvale.example", "t.tarnvale.example"}));
    EXPECT_EQ(backend.requestCount("/public/rule"), 1); // the rule is fetched once per process
}

// One holder loads from the backend and fills the store; a second holder on the same store must
// then show the same data.
TEST_F(ApiProviderCatalogue, StoredCopiesShowWhatTheLoadsShowed)
{
    CatalogueHolder &loaded = provider->catalogueHolder();
    awaitTask(loaded.loadServers());
    awaitTask(loaded.loadProducts(true));
    awaitTask(loaded.loadReferralRules());
    // Without this guard two empty holders would compare equal below and the test would prove
    // nothing.
    ASSERT_FALSE(loaded.servers().empty() || loaded.products().empty() || loaded.bonuses().empty()
                 || loaded.referralRewardTiers().empty() || loaded.payoutConfig().empty());

    // A new root view while the backend is down: only the stored copies can answer.
    backend.failRoute("GET", "/public/server", 503);
    backend.failRoute("POST", "/public/product", 503);
    backend.failRoute("POST", "/public/bonus", 503);
    ApiProvider second(*service);
    second.attachLocalStore(store.get());
    CatalogueHolder &restored = second.catalogueHolder();
    awaitTask(restored.loadServers());
    awaitTask(restored.loadShopData());
    awaitTask(restored.loadReferralRules());
    // Comparing the serialized text also catches a changed member order or number form, not just
    // different values.
    EXPECT_EQ(restored.servers().dump(), loaded.servers().dump());
    EXPECT_EQ(restored.products().dump(), loaded.products().dump());
    EXPECT_EQ(restored.bonuses().dump(), loaded.bonuses().dump());
    EXPECT_EQ(restored.referralRewardTiers().dump(), loaded.referralRewardTiers().dump());
    EXPECT_EQ(restored.payoutConfig().dump(), loaded.payoutConfig().dump());
    EXPECT_EQ(restored.firstCommissionPercent(), loaded.firstCommissionPercent());
    EXPECT_EQ(toVariant(restored.servers()), toVariant(loaded.servers()));
}

// An object, a plain number and a string that merely looks like a list are each refused: no tiers
// are shown, nothing is stored and an error is set.
TEST_F(ApiProviderCatalogue, ReferralRequirementsThatAreNotAListAreRefused)
{
    for (const Json &requirements : {Json{{"a", 1}, {"b", 5}}, Json(5), Json("0,5,20")}) {
        SCOPED_TRACE(requirements.dump());
        // The rule is otherwise fetched once and reused, so without forgetting it the later cases
        // would never see their own requirements.
        ApiServiceProbe::forgetRule(provider->catalogueHolder());
        Json rule = fakeBackendFixtures()["rule"];
        rule["rule"]["referral_requirements"] = requirements;
        backend.state()["rule"] = rule;
        awaitTask(provider->catalogueHolder().loadReferralRules());
        EXPECT_TRUE(provider->catalogueHolder().referralRewardTiers().empty());
        EXPECT_FALSE(store->cachedReferralRules().has_value());
        EXPECT_FALSE(error().isEmpty());
    }
}

TEST_F(ApiProviderCatalogue, BonusCacheHoldsOnlyThePublicList)
{
    awaitTask(provider->catalogueHolder().loadBonuses());
    ASSERT_FALSE(provider->catalogueHolder().bonuses().empty());
    ASSERT_TRUE(store->cachedBonuses().has_value());
    // This is a copy by value, so a later write to the cache cannot change what it is compared
    // with.
    const Json publicList = *store->cachedBonuses();

    ASSERT_TRUE(loginMember());
    awaitTask(provider->catalogueHolder().loadBonuses(true));
    EXPECT_FALSE(provider->catalogueHolder().isLoadingBonuses());
    EXPECT_EQ(*store->cachedBonuses(), publicList); // the account's own list is not cached

    // A failed load empties the list.
    backend.failRoute("GET", "/bonus", 503);
    // Signed in, the list comes from GET /bonus, the route that fails here. Unlike the server list
    // after an empty reply, the bonuses are not kept.
    awaitTask(provider->catalogueHolder().loadBonuses());
    EXPECT_TRUE(provider->catalogueHolder().bonuses().empty());
}

TEST_F(ApiProviderCatalogue, ShopDataShowsTheCacheThenRefreshes)
{
    // The single cached plan runs for 30 days, so the cache holds nothing that would let
    // loadShopData return before the refresh.
    store->saveProducts(Json::array({Json{{"id", "p-cached"}, {"name", "Cached"}, {"price", 100}, {"period", 30}}}));
    awaitTask(provider->catalogueHolder().loadShopData());
    // Without a two-year plan among the cached ones, the call waits for the refresh.
    EXPECT_EQ(backend.requestCount("/public/product"), 1);
    EXPECT_TRUE(provider->catalogueHolder().productsLoadedAt().has_value());
    // The three products of the backend replace the cached one; adding them to it would give four.
    EXPECT_EQ(provider->catalogueHolder().products().size(), 3u);
}
