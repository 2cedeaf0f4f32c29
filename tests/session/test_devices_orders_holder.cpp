// The account's device and order lists of the devices holder: the stored device list is a file
// users already have, so its bytes stay; the lists it announces are the maps it keeps.
#include "test_api_service_fixture.h"

#include "core/errors.h"
#include "session/api_provider.h"
#include "session/authorised_call.h"
#include "session/devices_orders_holder.h"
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

// The session service with the account holder over it, as the App has them once storage is ready.
class DevicesOrdersHolderTest : public ApiServiceTest {
protected:
    void SetUp() override
    {
        ApiServiceTest::SetUp();
        initStorage();
        provider = std::make_unique<ApiProvider>(*service);
    }
    void TearDown() override
    {
        provider.reset();
        ApiServiceTest::TearDown();
    }
    DevicesOrdersHolder &holder() { return provider->devicesOrdersHolder(); }
    // The next run of the App: a new session service on the same preferences, then its holders.
    void restart()
    {
        provider.reset();
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
        initStorage();
        provider = std::make_unique<ApiProvider>(*service);
    }

    std::unique_ptr<ApiProvider> provider;
};

TEST_F(DevicesOrdersHolderTest, TheStoredDeviceListKeepsItsBytesThroughARestartAndAFailedRead)
{
    ASSERT_EQ(signInMember()["code"], 0);
    const ApiResponse<ListRead> fetched = awaitTask(holder().fetchDevices());
    ASSERT_EQ(fetched.code, 0) << fetched.message.toStdString();
    EXPECT_EQ(prefs->getString(prefkeys::userDevices), QString::fromUtf8(kStoredDevices));
    EXPECT_EQ(devicesJson(holder().devices()), parseJson(kStoredDevices));
    EXPECT_EQ(holder().deviceLimit(), 3);

    // The next run shows the stored maps as they are.
    restart();
    letAnnouncementsArrive();
    EXPECT_EQ(writeJsonBytes(devicesJson(holder().devices())), QByteArray(kStoredDevices));

    // A read that cannot be sent, with nothing in memory, answers from the stored list.
    prefs->remove(prefkeys::userDevices);
    restart();
    ASSERT_EQ(signInMember()["code"], 0);
    ASSERT_TRUE(holder().devices().empty());
    prefs->setString(prefkeys::userDevices, QString::fromUtf8(kStoredDevices));
    client().requestInterceptors.push_back(
        [](const QString &, const QString &path, const std::optional<Json> &, const HttpHeaders &) -> Json {
            if (path == QLatin1String("/device"))
                throw Exception("no route");
            ADD_FAILURE() << "unexpected request to " << path.toStdString();
            return Json::object();
        });
    const ApiResponse<ListRead> cached = awaitTask(holder().fetchDevices());
    EXPECT_EQ(cached.code, 0) << cached.message.toStdString();
    EXPECT_EQ(cached.message, "Devices retrieved from cache");
    EXPECT_EQ(devicesJson(holder().devices()), parseJson(kStoredDevices));
    EXPECT_TRUE(cached.data && cached.data->fromCache);
}

// A sign-out on a full disk cannot take the account's stored session and device list out of the
// file: the next start, before anything else, takes them out again and shows none of them.
TEST_F(DevicesOrdersHolderTest, AStoredSessionWipeThatCouldNotBeWrittenIsMadeAgainAtTheNextStart)
{
    ASSERT_EQ(signInMember()["code"], 0);
    ASSERT_EQ(awaitTask(holder().fetchDevices()).code, 0);
    ASSERT_TRUE(prefs->containsKey(prefkeys::userDevices));
    const auto reopen = [this] { return awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))); };
    {
        test::DiskFull full;
        awaitTask(provider->logout(true));
        EXPECT_TRUE(reopen()->containsKey(prefkeys::userDevices)) << "the file could not change";
        // The next start, on the same full disk.
        prefs = reopen();
        restart();
        letAnnouncementsArrive();
        EXPECT_TRUE(holder().devices().empty());
        EXPECT_FALSE(service->user().has_value());
        EXPECT_FALSE(prefs->containsKey(prefkeys::userDevices));
        EXPECT_FALSE(prefs->containsKey(prefkeys::currentUser));
    }
    prefs->setString(QStringLiteral("k"), QStringLiteral("v")); // the next write that succeeds
    EXPECT_FALSE(reopen()->containsKey(prefkeys::userDevices));
    EXPECT_FALSE(reopen()->containsKey(prefkeys::currentUser));
}

TEST_F(DevicesOrdersHolderTest, ACancelledOrderKeepsItsMapWithTheNewStatus)
{
    ASSERT_EQ(signInMember()["code"], 0);
    const ApiResponse<ListRead> fetched = awaitTask(holder().fetchOrders());
    ASSERT_EQ(fetched.code, 0) << fetched.message.toStdString();
    Json expected = ordersJson(holder().orders());
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[1]["id"], "ord-5002");
    expected[1]["status"] = "cancelled";

    std::optional<Json> announced;
    QObject::connect(&holder(), &DevicesOrdersHolder::ordersChanged, [&] { announced = ordersJson(holder().orders()); });
    const ApiResponse<NoData> cancelled = awaitTask(holder().deleteOrder(QStringLiteral("ord-5002")));
    ASSERT_EQ(cancelled.code, 0) << cancelled.message.toStdString();
    letAnnouncementsArrive();
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(writeJsonBytes(*announced), writeJsonBytes(expected));
    EXPECT_EQ(ordersJson(holder().orders()), expected);
}

// The calls that go on to use the holder's lists end with their failure answer, touching nothing
// of it, when the holder goes while they wait for the backend.
TEST_F(DevicesOrdersHolderTest, ACallWhoseHolderIsFreedMidRequestEndsWithoutIt)
{
    struct Case {
        const char *method;
        const char *path;
        std::function<QCoro::Task<ApiResponse<NoData>>(DevicesOrdersHolder &)> start;
    };
    const auto plain = [](QCoro::Task<ApiResponse<ListRead>> task) -> QCoro::Task<ApiResponse<NoData>> {
        const ApiResponse<ListRead> answer = co_await std::move(task);
        co_return callAnswer(answer.code, answer.message);
    };
    const Case cases[] = {
        {"POST", "/device", [plain](DevicesOrdersHolder &h) { return plain(h.fetchDevices()); }},
        {"DELETE", "/device/SER-MEMBER-2", [](DevicesOrdersHolder &h) { return h.deleteDevice(QStringLiteral("SER-MEMBER-2")); }},
        {"GET", "/order", [plain](DevicesOrdersHolder &h) { return plain(h.fetchOrders()); }},
        {"DELETE", "/order/ord-5002", [](DevicesOrdersHolder &h) { return h.deleteOrder(QStringLiteral("ord-5002")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        backend.clearKnobs();
        restart();
        ASSERT_EQ(signInMember()["code"], 0);

        backend.holdRoute(c.method, QString::fromLatin1(c.path));
        auto call = c.start(holder());
        ASSERT_TRUE(backend.server().waitForHeld(1));
        provider.reset();
        backend.server().releaseAll();
        const ApiResponse<NoData> answer = awaitTask(std::move(call));
        EXPECT_NE(answer.code, 0);
        EXPECT_TRUE(answer.message.endsWith(QLatin1String("gone"))) << answer.message.toStdString();
    }
}
