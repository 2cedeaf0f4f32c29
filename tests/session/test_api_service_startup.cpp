// Start-up: the restored sign-in and the start-up sequence.
#include "test_api_service_fixture.h"

#include <QCoreApplication>

#include "core/startup_trace.h"
#include "session/api_provider.h"
#include "session/devices_orders_holder.h"
#include "testkit/discovery_sources.h"

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

struct RestoreCase {
    const char *name;
    std::optional<QString> storedToken;
    std::optional<const char *> userText;
    std::optional<const char *> devicesText;
    std::optional<const char *> bonusText;
    std::optional<QString> tokenInMemory;
    bool userRestored;
    int devices; // -1: none announced
    bool bonusRestored;
};

} // namespace

using ApiServiceRestore = ApiServiceTest;

TEST_F(ApiServiceRestore, CachedSignInDevicesAndBonusAreRestoredPerItem)
{
    const char *devices = R"([{"id":"d-101"},{"id":"d-102"}])";
    const char *bonus = R"({"code":0,"message":"","data":{"bonuses":[]}})";
    const RestoreCase cases[] = {
        {"complete", kToken, kUser, devices, bonus, std::nullopt, true, 2, true},
        // A member without its token is signed out: nothing of it comes back. A guest has no
        // sign-in to ask for; its data stays until a new guest takes its place.
        {"empty token", QString(), kUser, devices, bonus, std::nullopt, false, -1, false},
        {"empty token of a guest", QString(), R"({"id":"u-200","status":"guest"})", devices, bonus, std::nullopt, false, 2, true},
        {"missing user", kToken, std::nullopt, devices, bonus, std::nullopt, false, 2, true},
        {"user text an array", kToken, "[1,2]", devices, bonus, std::nullopt, false, 2, true},
        {"devices an object", kToken, kUser, R"({"id":"d-101"})", bonus, std::nullopt, true, -1, true},
        {"bonus not JSON", kToken, kUser, devices, "{not json", std::nullopt, true, 2, false},
        {"differing token in memory", kToken, kUser, devices, bonus, QStringLiteral("tok-other"), false, 2, true},
    };
    for (const RestoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        prefs->clear();
        secrets = std::make_shared<MemorySessionSecrets>();
        if (c.storedToken)
            awaitTask(secrets->writeToken(*c.storedToken));
        if (c.userText)
            prefs->setString(prefkeys::currentUser, *c.userText);
        prefs->setString(prefkeys::currentDeviceId, "d-101");
        prefs->setString(prefkeys::userDevices, *c.devicesText);
        prefs->setString(prefkeys::userBonusStatus, *c.bonusText);
        // Each case is a run of its own, with the file as the last one left it.
        prefs = std::shared_ptr<PreferencesStore>(awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))));
        ApiClient::resetInstance();
        service = std::make_unique<ApiService>(client());
        service->setSecrets(secrets);
        if (c.tokenInMemory)
            ApiServiceProbe::setToken(*service, c.tokenInMemory);
        int userEvents = 0;
        QObject::connect(service.get(), &ApiService::userEvent, [&](const Json &) { ++userEvents; });

        awaitTask(service->initStorage(prefs));
        waitUntil([] { return false; }, 20); // let queued announcements arrive
        // The stored device list is the devices holder's: it restores it as it is made.
        ApiProvider account(*service);
        const std::vector<Device> &restored = account.devicesOrdersHolder().devices();

        EXPECT_EQ(service->user().has_value(), c.userRestored);
        EXPECT_EQ(service->restoredFromCache(), c.userRestored);
        EXPECT_EQ(userEvents, 0) << "a restored user is not announced";
        if (c.userRestored) {
            EXPECT_EQ(client().token(), kToken);
            EXPECT_EQ(service->deviceId(), QStringLiteral("d-101"));
        }
        if (c.tokenInMemory) {
            EXPECT_EQ(service->token(), c.tokenInMemory);
        }
        if (c.devices < 0)
            EXPECT_TRUE(restored.empty());
        else
            EXPECT_EQ(int(restored.size()), c.devices);
        EXPECT_EQ(service->bonusStatus().has_value(), c.bonusRestored);
    }
}

TEST_F(ApiServiceRestore, TheStoredBonusStatusComesBackAsTheLoadKeptIt)
{
    initStorage();
    ASSERT_EQ(signInMember()["code"], 0);
    awaitTask(service->loadAuthData(false));
    const std::optional<Json> kept = service->bonusStatusReply();
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ((*kept)["data"]["bonuses"].size(), 3u);
    EXPECT_EQ(prefs->getString(prefkeys::userBonusStatus), QString::fromStdString(writeJson(*kept)));

    // The next run reads the same status back, to answer the same fall-back.
    ApiService next(client());
    next.setSecrets(secrets);
    awaitTask(next.initStorage(prefs));
    EXPECT_EQ(next.bonusStatusReply(), kept);
}

namespace {

// A secret store whose reads wait while `hold` is set (a keyring that asks to be unlocked).
class HeldReadSecrets : public MemorySessionSecrets {
public:
    bool hold = false;
    int answered = 0;
    QCoro::Task<std::optional<QString>> readToken() override
    {
        while (hold)
            co_await Clock::instance().sleepFor(Millis(1));
        ++answered;
        auto read = MemorySessionSecrets::readToken();
        co_return co_await read;
    }
};

} // namespace

// The start does not wait for the stored token: its answer then brings the stored member (and
// says so to the screens), unless a sign-in came first.
TEST_F(ApiServiceRestore, AStoredSignInReadLateTakesOverUnlessASignInCameFirst)
{
    for (const bool signInFirst : {false, true}) {
        SCOPED_TRACE(signInFirst ? "a sign-in first" : "nothing meanwhile");
        prefs->clear();
        prefs->setString(prefkeys::currentUser, kUser);
        auto held = std::make_shared<HeldReadSecrets>();
        awaitTask(held->writeToken(kToken));
        ApiClient::resetInstance();
        service = std::make_unique<ApiService>(client());
        service->setSecrets(held);
        int userEvents = 0;
        QObject::connect(service.get(), &ApiService::userEvent, [&](const Json &) { ++userEvents; });

        held->hold = true;
        awaitTask(service->initStorage(prefs));
        EXPECT_FALSE(service->user().has_value()) << "read before the store answered";
        client().networkManager().setBaseUrlForTesting(backend.baseUrl());
        if (signInFirst)
            ASSERT_EQ(signInMember()["code"], 0);
        const std::optional<QString> before = service->token();
        // The sign-in's own queued announcement is delivered before the count starts, so only the
        // late read's could count.
        QCoreApplication::sendPostedEvents(service.get(), QEvent::MetaCall);
        userEvents = 0;
        held->hold = false;
        ASSERT_TRUE(waitUntil([&] { return held->answered > 0; }));
        waitUntil([] { return false; }, 20); // let queued announcements arrive

        if (signInFirst) {
            EXPECT_EQ(service->token(), before);
            EXPECT_NE(service->token(), kToken);
            EXPECT_FALSE(service->restoredFromCache());
            EXPECT_EQ(userEvents, 0);
        } else {
            ASSERT_TRUE(service->user().has_value());
            EXPECT_EQ(service->token(), kToken);
            EXPECT_EQ(client().token(), kToken);
            EXPECT_TRUE(service->restoredFromCache());
            EXPECT_EQ(userEvents, 1) << "a late restore is news to the screens";
        }
    }
}

// Discovery's public sources answer from 127.0.0.1 too, so no lookup leaves the machine.
class ApiServiceStartup : public ApiServiceTest {
protected:
    void SetUp() override
    {
        ApiServiceTest::SetUp();
        client().networkManager().setSettings(DiscoverySources::settings());
    }
    DiscoverySources sources;
};

TEST_F(ApiServiceStartup, OneSequenceForConcurrentCallersAndNoneWithinTheQuietTime)
{
    useVirtualClock();
    StartupTrace::begin();
    initStorage();

    auto first = service->ensureStarted();
    auto second = service->ensureStarted();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_EQ(backend.requestCount("/bootstrap"), 1);
    for (const char *mark : {"start-up sequence begin", "endpoint settled", "session refreshed"})
        EXPECT_TRUE(StartupTrace::elapsedOf(mark).has_value()) << mark;

    clock.advance(10s);
    auto quiet = service->ensureStarted();
    EXPECT_TRUE(quiet.isReady());
    awaitTask(std::move(quiet));
    EXPECT_EQ(backend.requestCount("/bootstrap"), 1);

    awaitTask(service->ensureStarted(true));
    EXPECT_EQ(backend.requestCount("/bootstrap"), 2);

    clock.advance(31s);
    awaitTask(service->ensureStarted());
    EXPECT_EQ(backend.requestCount("/bootstrap"), 3);
}

TEST_F(ApiServiceStartup, RestoredSessionIsCheckedFromTheBatch)
{
    awaitTask(secrets->writeToken(kToken));
    prefs->setString(prefkeys::currentUser, kUser);
    initStorage();
    ASSERT_TRUE(service->restoredFromCache());

    awaitTask(service->ensureStarted());
    ASSERT_TRUE(service->user().has_value());
    EXPECT_EQ(str(*service->user(), "referral_code"), "MARA01") << "the profile replaced the cached copy";
    EXPECT_EQ(backend.requestCount("/user"), 0) << "the check was answered by the start-up batch";
}
