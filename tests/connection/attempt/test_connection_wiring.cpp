// The connection control's hooks over the real holders: a connect runs on the account holder's
// configuration from the fake backend through the stand-in host, and the account holder's
// notifications trigger the membership-expiry check.
#include "../../session/test_api_provider_fixture.h"

#include "testkit/fake_host.h"
#include "connection/attempt/connection_wiring.h"
#include "connection/channel/qev_channel.h"
#include "connection/channel/qev_provider.h"
#include "connection/config/tunnel_config_codec.h"
#include "connection/connection_test_kit.h"
#include "session/catalogue_holder.h"

namespace tv::test {
namespace {

// Joins the account holder and store of the fake backend to a real QevChannel and QevProvider
// whose far end is a FakeHost. SetUp works from the host inwards: the host's answers are in place
// before the channel and its holder are built, and the account holder gets its tunnel control
// last. The tests then send taps or notifications in at one end and read the requests at the
// backend and the calls at the host. TearDown releases the holder before the channel it points to,
// and drains before the base fixture goes.
class WiringTest : public ApiProviderTest {
protected:
    static inline const QString kCore = QevChannel::coreChannelName;
    static inline const QString kStatus = QevChannel::statusChannelName;

    void SetUp() override
    {
        ApiProviderTest::SetUp();
        useVirtualClock();
        host.serveEvents(kStatus);
        host.answer(kCore, "getQevStatus", "STOPPED");
        host.answer(kCore, "checkQevPermission", true);
        host.answer(kCore, "startQev", true);
        host.answer(kCore, "stopQev", true);
        channel = std::make_unique<QevChannel>();
        qev = std::make_unique<QevProvider>(channel.get());
        // A refresh that does nothing, so a connect in these tests sets off no rule-set work.
        qev->setRuleSetRefresh([] {});
        provider->setQevProvider(makeTunnelControl(qev.get()));
        drain();
    }
    void TearDown() override
    {
        qev->dispose();
        qev.reset();
        channel.reset();
        drain();
        ApiProviderTest::TearDown();
    }
    // Sends the word in the same envelope the channel accepts from a host, then drains, so the
    // holder has seen it when this returns.
    void push(const char *word)
    {
        host.pushEvent(kStatus, Json{{"type", "status"}, {"data", word}});
        drain();
    }
    static Json memberConfigJson()
    {
        // The expected value comes from the backend's own fixture, its first account. Comparing
        // decoded JSON keeps the tests independent of spacing and key order in the encoded text.
        const std::string encoded = fakeBackendFixtures()["accounts"][0]["config"].get<std::string>();
        return decodeTunnelConfig(QString::fromStdString(encoded));
    }

    FakeHost host;
    std::unique_ptr<QevChannel> channel;
    std::unique_ptr<QevProvider> qev;
    QObject view;
    // Shared with the flow's hooks, so a test can set another kind of connection and the flow's
    // network check sees it.
    std::shared_ptr<StubConnectivity> connectivity = std::make_shared<StubConnectivity>();
};

TEST_F(WiringTest, ATapConnectsWithTheBackendsConfigurationAndSavesItOnceStarted)
{
    ASSERT_TRUE(loginMember());
    std::vector<ConnectFlow::Notice> notices;
    ConnectFlow flow(qev.get(), connectFlowAccount(provider.get(), store.get()),
                     connectFlowHooks(
                         store.get(), [this]() -> QObject * { return &view; },
                         [&](ConnectFlow::Notice n, std::optional<QString>) { notices.push_back(n); }, connectivity));
    awaitTask(flow.onConnectPressed(false));
    drain();
    EXPECT_TRUE(notices.empty());
    ASSERT_EQ(host.callCount(kCore, "startQev"), 1);
    const Json started = Json::parse(host.calls(kCore, "startQev").at(0).arguments["config"].get<std::string>());
    EXPECT_EQ(started, memberConfigJson());

    push("STARTING");
    push("STARTED");
    clock.advance(ConnectFlow::kWatchdogDelay);
    drain();
    EXPECT_FALSE(flow.awaitingStart());
    EXPECT_EQ(decodeTunnelConfig(store->encodedConfig().value_or(QString())), memberConfigJson());
}

TEST_F(WiringTest, NoNetworkAndNoAccountStopBeforeAnyRequest)
{
    ASSERT_TRUE(loginMember());
    // Signing in may already have used this path, so the test compares with a count taken here and
    // not with zero.
    const int configRequests = backend.requestCount("POST", "/member");
    std::vector<ConnectFlow::Notice> notices;
    const auto notify = [&](ConnectFlow::Notice n, std::optional<QString>) { notices.push_back(n); };
    connectivity->kinds = {ConnectionKind::none};
    ConnectFlow offline(qev.get(), connectFlowAccount(provider.get(), store.get()),
                        connectFlowHooks(
                            store.get(), [this]() -> QObject * { return &view; }, notify, connectivity));
    awaitTask(offline.onConnectPressed(false));
    // The network is back, so the second flow passes that check and only the missing account can
    // stop it.
    connectivity->kinds = {ConnectionKind::ethernet};
    ConnectFlow accountless(qev.get(), connectFlowAccount(nullptr, store.get()),
                            connectFlowHooks(
                                store.get(), [this]() -> QObject * { return &view; }, notify, connectivity));
    awaitTask(accountless.onConnectPressed(false));
    drain();
    EXPECT_EQ(notices,
              (std::vector<ConnectFlow::Notice>{ConnectFlow::Notice::NoNetwork, ConnectFlow::Notice::AccountUnavailable}));
    EXPECT_EQ(backend.requestCount("POST", "/member"), configRequests);
    EXPECT_EQ(host.callCount(kCore, "startQev"), 0);
}

TEST_F(WiringTest, AnAccountNotificationRunsTheExpiryCheck)
{
    ASSERT_TRUE(loginMember());
    push("STARTED");
    int warnings = 0;
    ExpiryDisconnect::Hooks hooks = expiryDisconnectHooks(
        provider.get(), store.get(), [] { return std::optional<QString>(QStringLiteral("membership over")); });
    // Only the warning is replaced by a counter. The other hooks stay as wired, so the refresh at
    // the end really goes to the backend.
    hooks.warn = [&](const QString &) { ++warnings; };
    ExpiryDisconnect expiry(qev.get(), hooks);
    expiry.startChecks(provider.get());
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 0); // the member's expiry lies ahead

    // The wall time jumps past the expiry, but no timer time passes, so the stop below comes from
    // the notification and not from the periodic check.
    clock.setWallTime(Instant::parseIso8601("2030-07-01T00:00:00Z"));
    const int refreshes = backend.requestCount("GET", "/member");
    provider->catalogueHolder().selectZone(QStringLiteral("Smart")); // any notification
    drain();
    EXPECT_EQ(host.callCount(kCore, "stopQev"), 1);
    push("STOPPED");
    // The warning follows a confirmed stop; the 100 ms give the waiting check time to notice the
    // STOPPED word.
    clock.advance(Millis(100));
    drain();
    EXPECT_EQ(warnings, 1);
    // refreshed after the warning
    EXPECT_TRUE(waitUntil([&] { return backend.requestCount("GET", "/member") > refreshes; }));
}

} // namespace
} // namespace tv::test
