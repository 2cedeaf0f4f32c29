// Each area of the account announces its own changes and no other's: a view that follows one area
// is not told of another's news, and a change of account tells every area.
#include "test_api_provider_fixture.h"

#include <functional>
#include <map>
#include <set>

#include "session/account_areas.h"
#include "session/catalogue_holder.h"
#include "session/devices_orders_holder.h"
#include "session/notices_holder.h"
#include "session/wallet_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

using Areas = std::set<std::string>;

const std::map<std::string, unsigned> kAreas = {
    {"session", area::Session},     {"busy", area::Busy},       {"membership", area::Membership}, {"zone", area::Zone},
    {"catalogue", area::Catalogue}, {"devices", area::Devices}, {"orders", area::Orders},         {"wallet", area::Wallet},
    {"referral", area::Referral},   {"notices", area::Notices}, {"legal", area::Legal},
};

using AreaAnnouncements = ApiProviderTest;

TEST_F(AreaAnnouncements, AnAreasChangeIsToldToItsFollowersOnly)
{
    ASSERT_TRUE(loginMember());
    drainEvents();
    Areas told;
    QObject receiver;
    for (const auto &[name, bit] : kAreas)
        followAreas(provider.get(), bit, &receiver, [&told, name = name] { told.insert(name); });
    // The referral code reads "..." while busy, so a busy change is the referral view's news too.
    const Areas all = {"session", "busy",   "membership", "zone",    "catalogue", "devices",
                       "orders",  "wallet", "referral",   "notices", "legal"};
    struct Case {
        const char *what;
        std::function<void()> change;
        Areas expected;
    };
    const Case cases[] = {
        {"a zone chosen", [&] { provider->catalogueHolder().selectZone(QStringLiteral("JP")); }, {"zone"}},
        {"the order filter",
         [&] { provider->devicesOrdersHolder().setOrderStatusFilter(QStringLiteral("pending")); },
         {"orders"}},
        {"the devices reloaded",
         [&] { awaitTask(provider->devicesOrdersHolder().loadDevices()); },
         {"devices", "busy", "referral"}},
        {"the orders reloaded", [&] { awaitTask(provider->devicesOrdersHolder().loadOrders()); }, {"orders", "busy", "referral"}},
        {"the wallet reloaded", [&] { awaitTask(provider->walletHolder().loadWallet()); }, {"wallet", "busy", "referral"}},
        {"the notices reloaded", [&] { awaitTask(provider->noticesHolder().loadNotices()); }, {"notices"}},
        {"signed out", [&] { awaitTask(provider->logout(true)); }, all},
    };
    for (const Case &c : cases) {
        told.clear();
        c.change();
        drainEvents();
        EXPECT_EQ(told, c.expected) << c.what;
    }
}

} // namespace
