// The account's device and order lists of the session service: the stored device list is a file
// users already have, so its bytes stay; the lists the service announces are the maps it answers.
#include "test_api_service_fixture.h"

#include "core/errors.h"
#include "session/api_provider_calls.h"
#include "testkit/disk_full.h"

using namespace tv;
using namespace tv::test;

namespace {

// The member's devices as the store has kept them: the encoder's keys and times, this machine's
// mark last.
constexpr const char *kStoredDevices =
    R"([{"id":"d-101","user_id":"u-100","name":"ThinkPad X1","serial":"SER-MEMBER-1","system":"linux 6.1",)"
    R"("created_at":"2024-01-05T09:00:00.000Z","updated_at":"2024-05-01T10:00:00.000Z","is_current":true},)"
    R"({"id":"d-102","user_id":"u-100","name":"Pixel 8","serial":"SER-MEMBER-2","system":"android 14",)"
    R"("created_at":"2024-02-10T12:00:00.000Z","updated_at":"2024-04-11T08:30:00.000Z","is_current":false},)"
    R"({"id":"d-103","user_id":"u-100","name":"Odd serial","serial":"a/b c","system":"linux 6.6",)"
    R"("created_at":"2024-03-01T00:00:00.000Z","updated_at":"2024-03-01T00:00:00.000Z","is_current":false}])";

void letAnnouncementsArrive()
{
    waitUntil([] { return false; }, 20);
}

} // namespace

using ApiServiceDevicesOrders = ApiServiceTest;

TEST_F(ApiServiceDevicesOrders, TheStoredDeviceListKeepsItsBytesThroughARestartAndAFailedRead)
{
    initStorage();
    ASSERT_EQ(signInMember()["code"], 0);
    const Json fetched = awaitTask(ApiServiceCalls::fetchDevices(*service));
    ASSERT_EQ(fetched["code"], 0) << fetched.dump();
    EXPECT_EQ(prefs->getString(prefkeys::userDevices), QString::fromUtf8(kStoredDevices));
    EXPECT_EQ(fetched["data"]["devices"], parseJson(kStoredDevices));
    EXPECT_EQ(fetched["data"]["device_limit"], 3);

    // The next run announces the stored maps as they are.
    service = std::make_unique<ApiService>(client());
    service->setSecrets(secrets);
    std::optional<Json> announced;
    QObject::connect(service.get(), &ApiService::deviceEvent, [&](const Json &d) { announced = d; });
    initStorage();
    letAnnouncementsArrive();
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(writeJsonBytes(*announced), QByteArray(kStoredDevices));

    // A read that cannot be sent, with nothing in memory, answers from the stored list.
    service = std::make_unique<ApiService>(client());
    service->setSecrets(secrets);
    prefs->remove(prefkeys::userDevices);
    initStorage();
    ASSERT_EQ(signInMember()["code"], 0);
    ASSERT_TRUE(service->devices().empty());
    prefs->setString(prefkeys::userDevices, QString::fromUtf8(kStoredDevices));
    client().requestInterceptors.push_back(
        [](const QString &, const QString &path, const std::optional<Json> &, const HttpHeaders &) -> Json {
            if (path == QLatin1String("/device"))
                throw Exception("no route");
            ADD_FAILURE() << "unexpected request to " << path.toStdString();
            return Json::object();
        });
    const Json cached = awaitTask(ApiServiceCalls::fetchDevices(*service));
    EXPECT_EQ(cached["code"], 0) << cached.dump();
    EXPECT_EQ(str(cached, "message"), "Devices retrieved from cache");
    EXPECT_EQ(cached["data"]["devices"], parseJson(kStoredDevices));
    EXPECT_EQ(cached["data"]["fromCache"], true);
}

// A sign-out on a full disk cannot take the account's stored session and device list out of the
// file: the next start, before anything else, takes them out again and shows none of them.
TEST_F(ApiServiceDevicesOrders, AStoredSessionWipeThatCouldNotBeWrittenIsMadeAgainAtTheNextStart)
{
    initStorage();
    ASSERT_EQ(signInMember()["code"], 0);
    ASSERT_EQ(awaitTask(ApiServiceCalls::fetchDevices(*service))["code"], 0);
    ASSERT_TRUE(prefs->containsKey(prefkeys::userDevices));
    const auto reopen = [this] { return awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))); };
    {
        test::DiskFull full;
        awaitTask(service->logout(true));
        EXPECT_TRUE(reopen()->containsKey(prefkeys::userDevices)) << "the file could not change";
        // The next start, on the same full disk.
        prefs = reopen();
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
        initStorage();
        letAnnouncementsArrive();
        EXPECT_TRUE(service->devices().empty());
        EXPECT_FALSE(service->user().has_value());
        EXPECT_FALSE(prefs->containsKey(prefkeys::userDevices));
        EXPECT_FALSE(prefs->containsKey(prefkeys::currentUser));
    }
    prefs->setString(QStringLiteral("k"), QStringLiteral("v")); // the next write that succeeds
    EXPECT_FALSE(reopen()->containsKey(prefkeys::userDevices));
    EXPECT_FALSE(reopen()->containsKey(prefkeys::currentUser));
}

TEST_F(ApiServiceDevicesOrders, ACancelledOrderKeepsItsMapWithTheNewStatus)
{
    initStorage();
    ASSERT_EQ(signInMember()["code"], 0);
    const Json fetched = awaitTask(ApiServiceCalls::fetchOrders(*service));
    ASSERT_EQ(fetched["code"], 0) << fetched.dump();
    Json expected = fetched["data"]["orders"];
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[1]["id"], "ord-5002");
    expected[1]["status"] = "cancelled";

    std::optional<Json> announced;
    QObject::connect(service.get(), &ApiService::orderEvent, [&](const Json &o) { announced = o; });
    const Json cancelled = awaitTask(ApiServiceCalls::cancelOrder(*service, QStringLiteral("ord-5002")));
    ASSERT_EQ(cancelled["code"], 0) << cancelled.dump();
    letAnnouncementsArrive();
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(writeJsonBytes(*announced), writeJsonBytes(expected));
    EXPECT_EQ(ordersJson(service->orders()), expected);
}
