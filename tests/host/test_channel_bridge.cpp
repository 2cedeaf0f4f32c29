// The core and status channels of the host, over fakes of the VPN service and extension activation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "channel_bridge.h"
#include "channels/app_host_protocol.h"
#include "channels/event_channel.h"
#include "channels/method_channel.h"
#include "fake_tunnels.h"
#include "testkit/channel_calls.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

// Builds a host bundle on disk: a directory with an Info.json and, on request, an empty directory
// where the system extension belongs. The path of that directory is worked out from the bundle, so
// the Info.json has to be in place first.
Bundle makeBundle(const QString &root, const QString &name, Json info, bool withSystemExtension)
{
    const QString path = root + QLatin1Char('/') + name;
    QDir().mkpath(path);
    QFile file(path + QStringLiteral("/Info.json"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(info.dump()));
    // Closing flushes the buffered text, so the Bundle made next finds the complete file.
    file.close();
    Bundle bundle(path);
    if (withSystemExtension)
        QDir().mkpath(Packaging::sysexBundlePathFor(bundle));
    return bundle;
}

TEST(Packaging, AppStoreWhenTheBundleHoldsNoSystemExtension)
{
    QTemporaryDir dir;
    // With neither a display name nor a team given, the name falls back to Tarnvale and the group
    // has no prefix. The provider is the bundle identifier followed by ".service".
    const Bundle bundle = makeBundle(dir.path(), QStringLiteral("store"), Json{{"identifier", "com.brenmoor.tarnvale"}}, false);
    const Packaging p = Packaging::detect(bundle);
    EXPECT_FALSE(p.systemExtension);
    EXPECT_EQ(p.distributionChannel, QStringLiteral("appstore"));
    EXPECT_EQ(p.providerBundleId, QStringLiteral("com.brenmoor.tarnvale.service"));
    EXPECT_EQ(p.appGroup, QStringLiteral("group.com.brenmoor.tarnvale"));
    EXPECT_EQ(p.vpnDisplayName, QStringLiteral("Tarnvale"));
}

TEST(Packaging, DirectWhenTheSystemExtensionIsInTheBundle)
{
    QTemporaryDir dir;
    // The team becomes the prefix of the app group, TEAM42 giving
    // TEAM42.group.com.brenmoor.tarnvale. The ".direct" of the bundle identifier shows up in the
    // provider identifier but not in the group.
    const Bundle bundle = makeBundle(
        dir.path(), QStringLiteral("direct"),
        Json{{"identifier", "com.brenmoor.tarnvale.direct"}, {"display_name", "Tarnvale Direct"}, {"team_identifier", "TEAM42"}},
        true);
    const Packaging p = Packaging::detect(bundle);
    EXPECT_TRUE(p.systemExtension);
    EXPECT_EQ(p.distributionChannel, QStringLiteral("direct"));
    EXPECT_EQ(p.providerBundleId, QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn"));
    EXPECT_TRUE(p.sysexBundlePath.endsWith(
        QStringLiteral("/Contents/Library/SystemExtensions/com.brenmoor.tarnvale.direct.kelvarn.systemextension")));
    EXPECT_EQ(p.appGroup, QStringLiteral("TEAM42.group.com.brenmoor.tarnvale"));
    EXPECT_EQ(p.vpnDisplayName, QStringLiteral("Tarnvale Direct"));
}

TEST(Packaging, ExtensionOfAnotherIdentifierDoesNotCount)
{
    QTemporaryDir dir;
    const Bundle bundle =
        makeBundle(dir.path(), QStringLiteral("b"), Json{{"identifier", "com.brenmoor.tarnvale.direct"}}, false);
    // This bundle would need a directory named
    // com.brenmoor.tarnvale.direct.kelvarn.systemextension. The one made here lacks the "direct"
    // part, so detection must compare the name and not just find some extension.
    QDir().mkpath(
        bundle.filePath(QStringLiteral("Contents/Library/SystemExtensions/com.brenmoor.tarnvale.kelvarn.systemextension")));
    EXPECT_FALSE(Packaging::detect(bundle).systemExtension);
}

TEST(Packaging, BundleWithoutIdentifierUsesTheDefault)
{
    QTemporaryDir dir;
    // The helper places the extension by the path that Packaging derives, so it lands under the
    // default identifier and detection finds it there.
    const Bundle bundle = makeBundle(dir.path(), QStringLiteral("noid"), Json::object(), true);
    const Packaging p = Packaging::detect(bundle);
    EXPECT_EQ(p.sysexProviderBundleId, QStringLiteral("com.brenmoor.tarnvale.kelvarn"));
    EXPECT_TRUE(p.systemExtension);
    // No team: no app group to share, rather than a made-up one.
    EXPECT_TRUE(p.appGroup.isEmpty());
}

// Holds one bridge over the two fakes, with its files in a temporary directory. A test prepares
// the fakes and stored defaults, calls make, then talks to the bridge through the core channel as
// the App would.
class ChannelBridgeTest : public ::testing::Test {
protected:
    // Sets up a bridge as the direct build (system extension, team T1) or as the App Store build.
    // To call it again within a test, reset the bridge and then the messenger first. The defaults
    // files stay in the directory, so a later bridge reads what an earlier one stored.
    void make(bool direct, bool withContainer = true)
    {
        const Bundle bundle = direct
            ? makeBundle(dir.path(), QStringLiteral("direct"),
                         Json{{"identifier", "com.brenmoor.tarnvale.direct"}, {"team_identifier", "T1"}}, true)
            : makeBundle(dir.path(), QStringLiteral("store"), Json{{"identifier", "com.brenmoor.tarnvale"}}, false);
        ChannelBridge::Environment env;
        env.packaging = Packaging::detect(bundle);
        env.tunnels = tunnels;
        env.extensions = extensions;
        const QString root = dir.path();
        // Captures the root and the flag by value, since the bridge keeps this function after make
        // has returned. With withContainer false it answers as if the app group had no container.
        env.groupContainer = [root, withContainer](const QString &group) -> std::optional<QString> {
            if (!withContainer)
                return std::nullopt;
            const QString path = root + QStringLiteral("/groups/") + group;
            QDir().mkpath(path);
            return path;
        };
        env.sharedDefaults = [root](const QString &group) {
            // Kept in one file per group, which lets a test open a second UserDefaults on the same
            // path to check or prepare values.
            return std::optional<UserDefaults>(UserDefaults(root + QStringLiteral("/shared-") + group + QStringLiteral(".json")));
        };
        env.standardDefaults = UserDefaults(root + QStringLiteral("/standard.json"));
        // Only the title is kept; the message texts are checked directly on the functions that
        // build them.
        env.presentNotice = [this](const QString &title, const QString &) { presented.push_back(title); };
        bridge = std::make_unique<ChannelBridge>(std::move(env));
        // The fakes must be filled in before this when a test wants the bridge to meet them at
        // launch.
        bridge->setup(messenger);
    }

    Json call(const QString &method, Json arguments = nullptr) { return test::callChannel(core, method, std::move(arguments)); }

    // Gives the code and the message of the refusal as a pair, so that a test compares both at
    // once.
    std::pair<QString, QString> failure(const QString &method, Json arguments = nullptr)
    {
        return test::channelFailure(core, method, std::move(arguments));
    }

    QTemporaryDir dir;
    Messenger messenger;
    MethodChannel core{QStringLiteral("com.brenmoor.tarnvale/core"), messenger};
    std::shared_ptr<test::FakeTunnelService> tunnels = std::make_shared<test::FakeTunnelService>();
    std::shared_ptr<test::FakeExtensionManager> extensions = std::make_shared<test::FakeExtensionManager>();
    // Declared after the directory, the messenger and the fakes, and therefore destroyed before
    // them.
    std::unique_ptr<ChannelBridge> bridge;
    std::vector<QString> presented; // titles of the notices shown
};

TEST_F(ChannelBridgeTest, PermissionsAndDistributionChannel)
{
    make(false);
    EXPECT_EQ(call(QStringLiteral("checkQevPermission")), Json(true));
    EXPECT_EQ(call(QStringLiteral("requestQevPermission")), Json(true));
    EXPECT_EQ(call(QStringLiteral("getDistributionChannel")), Json("appstore"));
    // The old bridge goes first, then the messenger is cleared, so the second bridge starts on
    // channels with no handlers.
    bridge.reset();
    messenger.reset();
    make(true);
    EXPECT_EQ(call(QStringLiteral("getDistributionChannel")), Json("direct"));
}

TEST_F(ChannelBridgeTest, StartArgumentsMustCarryAConfigurationText)
{
    make(false);
    // In turn: no arguments, a list instead of an object, a config that is not text, an object
    // without config, and plain text in place of the object. They get the same refusal, and it
    // comes before a configuration is saved or a tunnel started.
    for (const Json &arguments : {Json(), Json::array({"config"}), Json{{"config", 5}}, Json{{"other", "x"}}, Json("{}")}) {
        EXPECT_EQ(failure(QStringLiteral("startQev"), arguments),
                  std::make_pair(QStringLiteral("INVALID_ARGS"), QStringLiteral("Configuration is required")))
            << arguments.dump();
    }
    EXPECT_TRUE(tunnels->starts.empty());
    EXPECT_TRUE(tunnels->saved.empty());
}

TEST_F(ChannelBridgeTest, UnknownAndMiscasedMethodsAreNotImplemented)
{
    make(false);
    EXPECT_THROW(call(QStringLiteral("selectOutbound")), MissingPluginException);
    // The arguments are valid, so only the spelling of the name can be the cause of the refusal.
    EXPECT_THROW(call(QStringLiteral("startqev"), Json{{"config", "{}"}}), MissingPluginException);
    EXPECT_TRUE(tunnels->starts.empty());
}

// Every call the App may send is served (answered, or refused with a reason) but the outbound
// switch, which this host has none for.
TEST_F(ChannelBridgeTest, EveryCoreMethodOfTheTableIsServedButTheOutboundSwitch)
{
    make(false);
    // Going through the table itself brings a newly added method under this test without a change
    // here.
    for (const auto &row : apphost::kCoreMethods) {
        const QString method = apphost::wireText(row.name);
        SCOPED_TRACE(method.toStdString());
        if (row.kind == apphost::CoreMethod::SelectOutbound) {
            EXPECT_THROW(call(method), MissingPluginException);
            continue;
        }
        try {
            // Sent without arguments on purpose. A method that needs some answers with a
            // PlatformException, which counts as served; only a missing plugin does not.
            call(method);
        } catch (const MissingPluginException &) {
            // A non-fatal failure, so the loop goes on and reports each unserved method under its
            // own trace.
            ADD_FAILURE() << "answered as not implemented";
        } catch (const PlatformException &) {
            // refused with a reason (no configuration, no manager): served
        }
    }
}

TEST_F(ChannelBridgeTest, FileLocationsLieInTheAppGroupContainer)
{
    make(false);
    const QString container = dir.path() + QStringLiteral("/groups/group.com.brenmoor.tarnvale");
    EXPECT_EQ(call(QStringLiteral("getLogFilePath")), Json((container + QStringLiteral("/debug.log")).toStdString()));
    // Asking for the log path only names the file; it must not create it.
    EXPECT_FALSE(QFile::exists(container + QStringLiteral("/debug.log")));

    // Unlike the log path, this call makes the directory, parents included. The second call finds
    // it there and must give the same answer.
    const Json first = call(QStringLiteral("getRuleSetDir"));
    EXPECT_EQ(first, Json((container + QStringLiteral("/working/rules")).toStdString()));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(first.get<std::string>())).isDir());
    EXPECT_EQ(call(QStringLiteral("getRuleSetDir")), first);
}

TEST_F(ChannelBridgeTest, RuleSetDirThatCannotBeMadeIsNull)
{
    make(false);
    const QString container = dir.path() + QStringLiteral("/groups/group.com.brenmoor.tarnvale");
    QDir().mkpath(container);
    // A plain file named "working" stands where the parent directory of "rules" is needed, so the
    // directory cannot be made. The answer is then null and not an error.
    QFile blocker(container + QStringLiteral("/working"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(call(QStringLiteral("getRuleSetDir")).is_null());
}

TEST_F(ChannelBridgeTest, NoAppGroupContainer)
{
    // The two methods report the lack of a container differently: the log path is refused with a
    // code, while the rules directory is null, as when it cannot be made.
    make(false, /*withContainer=*/false);
    EXPECT_EQ(failure(QStringLiteral("getLogFilePath")),
              std::make_pair(QStringLiteral("NO_APP_GROUP"), QStringLiteral("Failed to get App Group container")));
    EXPECT_TRUE(call(QStringLiteral("getRuleSetDir")).is_null());
}

TEST_F(ChannelBridgeTest, AppStoreStartCreatesTheConfigurationAndStartsWithoutHandoff)
{
    make(false);
    EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", ""}}), Json(true)); // empty text is accepted
    ASSERT_EQ(tunnels->saved.size(), 1u);
    const auto &saved = tunnels->saved.front();
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.localizedDescription, QStringLiteral("Tarnvale"));
    EXPECT_EQ(saved.protocolConfiguration->providerBundleIdentifier, QStringLiteral("com.brenmoor.tarnvale.service"));
    EXPECT_EQ(saved.protocolConfiguration->serverAddress, QStringLiteral("Tarnvale"));
    // This packaging puts the configuration text neither into the saved protocol nor into the
    // start options; it travels through the shared defaults checked below.
    EXPECT_FALSE(saved.protocolConfiguration->providerConfiguration);
    ASSERT_EQ(tunnels->starts.size(), 1u);
    EXPECT_FALSE(tunnels->starts.front().options);
    EXPECT_TRUE(extensions->requests.empty());
    UserDefaults shared(dir.path() + QStringLiteral("/shared-group.com.brenmoor.tarnvale.json"));
    // An optional without a value does not compare equal to a QString, so this also proves that
    // the key was written.
    EXPECT_EQ(shared.stringForKey(QStringLiteral("com.brenmoor.tarnvale.config")), QString());
}

TEST_F(ChannelBridgeTest, DirectStartActivatesAndHandsTheConfigurationOver)
{
    make(true);
    EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{\"a\":1}"}}), Json(true));
    // The request names the extension, whose identifier is also the one the saved configuration
    // gives as its provider.
    EXPECT_EQ(extensions->requests, std::vector<QString>{QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn")});
    ASSERT_EQ(tunnels->starts.size(), 1u);
    // The same object is expected in two places: in the options of this start, and in the saved
    // configuration.
    const Json handoff{{"config", "{\"a\":1}"}};
    EXPECT_EQ(tunnels->starts.front().options, handoff);
    EXPECT_EQ(tunnels->saved.front().protocolConfiguration->providerConfiguration, handoff);
    EXPECT_EQ(tunnels->saved.front().protocolConfiguration->providerBundleIdentifier,
              QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn"));
    UserDefaults standard(dir.path() + QStringLiteral("/standard.json"));
    // This flag outlives the process and decides whether the next launch asks for activation by
    // itself.
    EXPECT_EQ(standard.boolForKey(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce")), true);
    // Activated once per process: the next start does not ask again.
    EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    EXPECT_EQ(extensions->requests.size(), 1u);
    // The second start saves under the identifier it already has, which replaces the entry instead
    // of adding one.
    EXPECT_EQ(tunnels->saved.size(), 1u);
}

TEST_F(ChannelBridgeTest, StartFailures)
{
    // The stages fail one after another in the order a start passes them: activation, loading the
    // configurations, starting the tunnel. Each error is cleared before the next is set, since a
    // start ends at the first failure and would not reach the later stage.
    make(true);
    extensions->error = QStringLiteral("not approved");
    EXPECT_EQ(failure(QStringLiteral("startQev"), Json{{"config", "{}"}}),
              std::make_pair(QStringLiteral("SYSEXT_ACTIVATION_FAILED"), QStringLiteral("not approved")));
    extensions->error.reset();

    tunnels->loadError = QStringLiteral("service down");
    EXPECT_EQ(failure(QStringLiteral("startQev"), Json{{"config", "{}"}}),
              std::make_pair(QStringLiteral("MANAGER_INIT_ERROR"), QStringLiteral("service down")));
    tunnels->loadError.reset();

    tunnels->startError = QStringLiteral("refused");
    EXPECT_EQ(failure(QStringLiteral("startQev"), Json{{"config", "{}"}}),
              std::make_pair(QStringLiteral("START_ERROR"), QStringLiteral("refused")));
    // The direct packaging has team T1, so its shared file carries the prefixed group name. A
    // refused start must leave the word at STOPPED there, not at a word for a start still under
    // way.
    UserDefaults shared(dir.path() + QStringLiteral("/shared-T1.group.com.brenmoor.tarnvale.json"));
    EXPECT_EQ(shared.stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STOPPED"));
}

TEST_F(ChannelBridgeTest, StopAndStatus)
{
    make(false);
    // Without a configuration a stop is refused, while asking for the status is answered as
    // stopped.
    EXPECT_EQ(failure(QStringLiteral("stopQev")),
              std::make_pair(QStringLiteral("NO_MANAGER"), QStringLiteral("Solvane manager not initialized")));
    EXPECT_EQ(call(QStringLiteral("getQevStatus")), Json("STOPPED"));

    call(QStringLiteral("startQev"), Json{{"config", "{}"}});
    const QString id = tunnels->saved.front().identifier;
    // Status 4 gives the same word as 2. The unlisted 9 reads as STOPPED here, whereas the event
    // stream reports an unlisted status as UNKNOWN.
    for (const auto &[status, word] : std::vector<std::pair<int, const char *>>{
             {0, "INVALID"}, {1, "STOPPED"}, {2, "STARTING"}, {3, "STARTED"}, {4, "STARTING"}, {5, "STOPPING"}, {9, "STOPPED"}}) {
        // Set without notifying observers, so the right word can only come from reading the status
        // when asked.
        tunnels->statuses[id] = status;
        EXPECT_EQ(call(QStringLiteral("getQevStatus")), Json(word)) << status;
    }
    EXPECT_EQ(call(QStringLiteral("stopQev")), Json(true));
    EXPECT_EQ(tunnels->stops, std::vector<QString>{id});
}

// A bridge that is gone leaves no handlers: a listener that came meanwhile would be answered by
// the dead one and never hear from the next bridge on the same messenger.
TEST_F(ChannelBridgeTest, AGoneBridgeLeavesTheChannelsFree)
{
    make(false);
    // Destroying the bridge alone has to remove the handlers; the messenger is deliberately not
    // reset here.
    bridge.reset();
    EXPECT_FALSE(messenger.hasStreamHandler(QStringLiteral("com.brenmoor.tarnvale/status")));
    EXPECT_FALSE(messenger.hasCallHandler(QStringLiteral("com.brenmoor.tarnvale/core")));
}

TEST_F(ChannelBridgeTest, StatusEventsGoToTheLatestListener)
{
    // Saved before the bridge exists, so the bridge finds it at launch and has a manager without
    // any start.
    tunnels->saved.push_back(
        {QStringLiteral("cfg-1"), QStringLiteral("Tarnvale"), true,
         netext::TunnelProviderProtocol{QStringLiteral("com.brenmoor.tarnvale.service"), QStringLiteral("Tarnvale"), {}}});
    tunnels->statuses[QStringLiteral("cfg-1")] = netext::Connected;
    make(false);
    // The manager is loaded asynchronously. Waiting for it ensures that the first event reports
    // cfg-1 and not a bridge that has nothing to report yet.
    ASSERT_TRUE(test::waitUntil([&] { return bridge->hasManager(); }));

    EventChannel status(QStringLiteral("com.brenmoor.tarnvale/status"), messenger);
    std::vector<Json> first, second;
    auto firstStream = status.receiveBroadcastStream();
    QObject::connect(firstStream.get(), &EventStream::eventReceived, [&](const Json &e) { first.push_back(e); });
    // A new listener is told the current status without waiting for a change.
    ASSERT_TRUE(test::waitUntil([&] { return first.size() == 1; }));
    EXPECT_EQ(first.front(), (Json{{"type", "status"}, {"data", "STARTED"}}));

    // The second listener takes the place of the first: it gets the current status, then the
    // change, and the first stays at its single event.
    auto secondStream = status.receiveBroadcastStream();
    QObject::connect(secondStream.get(), &EventStream::eventReceived, [&](const Json &e) { second.push_back(e); });
    ASSERT_TRUE(test::waitUntil([&] { return second.size() == 1; }));
    tunnels->setStatus(QStringLiteral("cfg-1"), 42);
    ASSERT_TRUE(test::waitUntil([&] { return second.size() == 2; }));
    EXPECT_EQ(second.back(), (Json{{"type", "status"}, {"data", "UNKNOWN"}}));
    EXPECT_EQ(first.size(), 1u);
}

TEST_F(ChannelBridgeTest, ListenBeforeAnyConfigurationSendsNothing)
{
    // Nothing is saved, so the listener does not get the immediate first event it would get with a
    // configuration present.
    make(false);
    EventChannel status(QStringLiteral("com.brenmoor.tarnvale/status"), messenger);
    std::vector<Json> events;
    auto stream = status.receiveBroadcastStream();
    QObject::connect(stream.get(), &EventStream::eventReceived, [&](const Json &e) { events.push_back(e); });
    // getQevStatus finds nothing either: still no event, and no observer left behind.
    EXPECT_EQ(call(QStringLiteral("getQevStatus")), Json("STOPPED"));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(tunnels->observers.empty());
}

TEST_F(ChannelBridgeTest, LaunchActivatesOnlyAfterAnEarlierActivation)
{
    // Written before make because the flag is consulted when the bridge is set up.
    UserDefaults(dir.path() + QStringLiteral("/standard.json"))
        .setBool(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce"), true);
    // The launch request is made to fail so that the later start has to ask again. Had it
    // succeeded, the start would have been satisfied with it and the count would stay at 1.
    extensions->error = QStringLiteral("not approved");
    make(true);
    ASSERT_TRUE(test::waitUntil([&] { return extensions->requests.size() == 1; }));
    // The failure was only logged; the next start asks again.
    extensions->error.reset();
    EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    EXPECT_EQ(extensions->requests.size(), 2u);
}

TEST_F(ChannelBridgeTest, AppStoreLaunchNeverActivates)
{
    UserDefaults(dir.path() + QStringLiteral("/standard.json"))
        .setBool(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce"), true);
    // The flag is set as in the direct case above, so only the packaging can keep the request from
    // being made.
    make(false);
    EXPECT_EQ(call(QStringLiteral("getDistributionChannel")), Json("appstore"));
    EXPECT_TRUE(extensions->requests.empty());
}

// ---- Manager set-up, stale connections, activation wait and log relay, on virtual time ----

class BridgeOnVirtualTimeTest : public ChannelBridgeTest {
protected:
    // Installs the virtual clock before any bridge is made, so that every wait of the bridge
    // depends on clock.advance.
    BridgeOnVirtualTimeTest() { Clock::setInstance(&clock); }
    ~BridgeOnVirtualTimeTest() override
    {
        // The clock belongs to this class and the bridge to the base, so by default the clock
        // would be destroyed first. The bridge must go while its clock still exists and is
        // installed.
        bridge.reset();
        Clock::setInstance(nullptr);
    }

    // Starts a core-channel call without waiting; its outcome lands in `answers`.
    void startAsync(const std::string &tag, Json arguments = Json{{"config", "{}"}})
    {
        // The task works through pointers to the fixture's channel and answers, so both have to
        // outlive it.
        fireAndForget(record(&core, std::move(arguments), &answers, tag), QStringLiteral("[test] "));
    }

    // A static function with its parameters by value or pointer: they are copied into the
    // coroutine's frame and stay valid after startAsync returns.
    static QCoro::Task<void> record(MethodChannel *channel, Json arguments, std::vector<std::string> *out, std::string tag)
    {
        try {
            auto call = channel->invokeMethod(QStringLiteral("startQev"), std::move(arguments));
            co_await call;
            // An outcome is written as "tag:ok" or "tag:CODE:message", in the order in which the
            // calls finish.
            out->push_back(tag + ":ok");
        } catch (const PlatformException &e) {
            out->push_back(tag + ":" + e.code().toStdString() + ":" + e.message().toStdString());
        }
    }

    // Waits on a condition that is never met, so the wait uses up its limit of 50 and lets queued
    // work run. The virtual clock does not move. Tests use it before claiming that nothing further
    // has happened.
    void settle()
    {
        test::waitUntil([] { return false; }, 50);
    }

    // An enabled configuration in which only the identifier and the provider vary; the provider
    // decides whether the bridge takes it for its own.
    netext::TunnelProviderManager saved(const QString &id, const QString &provider)
    {
        return {id, QStringLiteral("Tarnvale"), true, netext::TunnelProviderProtocol{provider, QStringLiteral("Tarnvale"), {}}};
    }

    VirtualClock clock;
    std::vector<std::string> answers;
};

TEST_F(BridgeOnVirtualTimeTest, ApprovalWaitTimesOutAfter300sAndALaterApprovalStillActivates)
{
    extensions->holdForApproval = true;
    make(true);
    // Two starts while approval is outstanding share one request but are answered separately.
    startAsync("first");
    startAsync("second");
    ASSERT_TRUE(test::waitUntil([&] { return bridge->isAwaitingApproval(); }));
    EXPECT_EQ(extensions->requests.size(), 1u);
    // No display name in the extension bundle: the host's name and " Tunnel".
    EXPECT_EQ(bridge->sysexDisplayName(), QStringLiteral("Tarnvale Tunnel"));
    EXPECT_EQ(presented, std::vector<QString>{QStringLiteral("Allow the Tarnvale network extension / 请允许 Tarnvale 网络扩展")});
    // 299 s must leave both starts waiting, and one more second makes 300 and ends them. Advancing
    // in two steps pins the limit from both sides.
    clock.advance(std::chrono::seconds(299));
    settle();
    EXPECT_TRUE(answers.empty());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }));
    const std::string failed = ":SYSEXT_ACTIVATION_FAILED:Waiting for the network extension to be allowed in System Settings";
    EXPECT_EQ(answers, (std::vector<std::string>{"first" + failed, "second" + failed}));

    // A start after the time-out joins the same request with a fresh wait.
    startAsync("third");
    settle();
    EXPECT_EQ(extensions->requests.size(), 1u);
    // The third start began at 300 s, so its own wait runs to 600 s. At 500 s it must still be
    // open; had it taken over the old wait, it would have failed at once.
    clock.advance(std::chrono::seconds(200));
    settle();
    ASSERT_EQ(answers.size(), 2u);
    // The only request made is approved after its first two waiters have given up. The third start
    // still succeeds, and the activation is remembered as usual.
    extensions->pending.front().finished(sysext::kResultCompleted);
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers.back(), "third:ok");
    EXPECT_EQ(UserDefaults(dir.path() + QStringLiteral("/standard.json"))
                  .boolForKey(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce")),
              true);
    // The approval came 100 s before the third wait would have ended, so its timer must have been
    // cancelled.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(BridgeOnVirtualTimeTest, ActivationOutcomesAndTheirNotices)
{
    struct Case {
        // When empty, the request finishes with result instead, and domain and code play no part.
        std::optional<QString> error;
        QString domain;
        int code;
        int result;
        std::string answer;
        // An empty title means that no notice may be shown for this outcome.
        QString notice;
    };
    // Two finished results that still count as failures, then two errors from the same domain.
    // Only code 3 brings up the notice to move the app; code 4 passes on its message without one.
    const std::vector<Case> cases{
        {std::nullopt,
         {},
         0,
         sysext::kResultWillCompleteAfterReboot,
         "SYSEXT_ACTIVATION_FAILED:Restart required to finish installing the network extension",
         QStringLiteral("Restart required / 需要重启")},
        {std::nullopt, {}, 0, 7, "SYSEXT_ACTIVATION_FAILED:Unknown system extension activation result", QString()},
        {QStringLiteral("not here"), QStringLiteral("OSSystemExtensionErrorDomain"), 3, 0, "SYSEXT_ACTIVATION_FAILED:not here",
         QStringLiteral("Move Tarnvale to Applications / 请把 Tarnvale 移到「应用程序」")},
        {QStringLiteral("other"), QStringLiteral("OSSystemExtensionErrorDomain"), 4, 0, "SYSEXT_ACTIVATION_FAILED:other",
         QString()},
    };
    for (const Case &c : cases) {
        presented.clear();
        extensions->error = c.error;
        extensions->errorDomain = c.domain;
        extensions->errorCode = c.code;
        extensions->result = c.result;
        // Each case gets a fresh bridge, so no state kept from an earlier activation can affect
        // it. The fake reads its outcome when the request is made, so the fields are set before
        // the start.
        bridge.reset();
        messenger.reset();
        make(true);
        answers.clear();
        startAsync("s");
        ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 1; }));
        EXPECT_EQ(answers.front(), "s:" + c.answer);
        EXPECT_EQ(presented, c.notice.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.notice});
        // The tunnel fake is shared by the cases, so a start that slipped through in one would
        // also show in those after it.
        EXPECT_TRUE(tunnels->starts.empty());
    }
    const SysexNotice move = moveNotice(QStringLiteral("Tarnvale"), QStringLiteral("Tarnvale.app"));
    EXPECT_TRUE(move.message.contains(QStringLiteral("Drag Tarnvale.app from the disk image")));
    EXPECT_TRUE(move.message.contains(QStringLiteral("\n\nmacOS 只允许")));
    const SysexNotice approval = approvalNotice(QStringLiteral("Tarnvale"), QStringLiteral("Tarnvale Tunnel"));
    EXPECT_TRUE(approval.message.contains(QStringLiteral("allow \"Tarnvale Tunnel\" (macOS 15+: General \u203a Login Items")));
}

TEST_F(BridgeOnVirtualTimeTest, ManagerSetUpRefreshesTheMatchAndRemovesOnlyLeftovers)
{
    // The provider identifier of the App Store packaging that make(false) sets up; a configuration
    // with another provider does not match.
    const QString ours = QStringLiteral("com.brenmoor.tarnvale.service");
    struct Case {
        const char *name;
        std::vector<netext::TunnelProviderManager> before;
        // Runs after make, on the fake this case uses, to set the failure that the start should
        // meet.
        std::function<void(test::FakeTunnelService &)> arrange;
        std::vector<QString> removed;
        std::size_t savedAfter;
    };
    // The expected sizes follow from the steps. A match is kept and nothing is removed, leaving 2.
    // Two leftovers removed and one created leave 1. One failed removal plus one created gives 2.
    // A match that cannot be refreshed stays beside a new one, again 2.
    const std::vector<Case> cases{
        {"match refreshed, other untouched", {saved("a", QStringLiteral("x.other")), saved("b", ours)}, {}, {}, 2},
        {"only leftovers: all removed, one created",
         {saved("a", QStringLiteral("x.one")), saved("b", QStringLiteral("x.two"))},
         {},
         {"a", "b"},
         1},
        {"a failed removal does not stop the creation",
         {saved("a", QStringLiteral("x.one"))},
         [](auto &t) { t.removeError = QStringLiteral("busy"); },
         {"a"},
         2},
        {"refresh fails: a second configuration beside",
         {saved("b", ours)},
         [](auto &t) { t.refreshError = QStringLiteral("stale"); },
         {},
         2},
    };
    for (const Case &c : cases) {
        // A new fake per case keeps the records of removals and starts separate. It has to be in
        // place before make, which hands it to the bridge.
        tunnels = std::make_shared<test::FakeTunnelService>();
        tunnels->saved = c.before;
        bridge.reset();
        messenger.reset();
        make(false);
        if (c.arrange)
            c.arrange(*tunnels);
        EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true)) << c.name;
        EXPECT_EQ(tunnels->removed, c.removed) << c.name;
        EXPECT_EQ(tunnels->saved.size(), c.savedAfter) << c.name;
        ASSERT_EQ(tunnels->starts.size(), 1u) << c.name;
        // Whatever else is left in the list, the configuration that was started must be the one
        // for our provider.
        for (const auto &m : tunnels->saved)
            if (m.identifier == tunnels->starts.front().identifier) {
                EXPECT_EQ(m.protocolConfiguration->providerBundleIdentifier, ours) << c.name;
            }
    }
}

TEST_F(BridgeOnVirtualTimeTest, ConfigurationDeletedOutsideIsStoppedAndRecreatedAfterHalfASecond)
{
    make(false);
    ASSERT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    const QString first = tunnels->saved.front().identifier;
    // Removes the configuration behind the bridge's back, so the bridge still holds a manager for
    // an identifier that no longer exists.
    tunnels->saved.clear();
    startAsync("again");
    settle();
    // The old connection is stopped and its observer dropped right away; creating the replacement
    // waits for the clock.
    EXPECT_EQ(tunnels->stops, std::vector<QString>{first});
    EXPECT_TRUE(tunnels->observers.empty());
    EXPECT_TRUE(tunnels->saved.empty());
    // 499 ms must not be enough and one more must be, which fixes the pause at 500 ms.
    clock.advance(Millis(499));
    settle();
    EXPECT_TRUE(tunnels->saved.empty());
    clock.advance(Millis(1));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers.front(), "again:ok");
    ASSERT_EQ(tunnels->saved.size(), 1u);
    // The fake numbers on, cfg-1 and then cfg-2, so a differing identifier proves a newly created
    // configuration and not the old one put back.
    EXPECT_NE(tunnels->saved.front().identifier, first);
}

TEST_F(BridgeOnVirtualTimeTest, StaleConnectionIsStoppedAndPolledUntilDownOrFiveSeconds)
{
    make(false);
    ASSERT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    const QString id = tunnels->saved.front().identifier;

    // Connected: stop, poll every 0.3 s, start as soon as it is down.
    tunnels->statuses[id] = netext::Connected;
    startAsync("connected");
    settle();
    EXPECT_EQ(tunnels->stops, std::vector<QString>{id});
    // Two polls of 300 ms pass while the status is still Connected, so only the start made during
    // set-up is on record.
    clock.advance(Millis(600));
    settle();
    EXPECT_EQ(tunnels->starts.size(), 1u);
    tunnels->statuses[id] = netext::Disconnected;
    // The third poll, at 900 ms, sees the connection down and lets the start go on long before the
    // 5 s are over.
    clock.advance(Millis(300));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(tunnels->starts.size(), 2u);

    // Disconnecting: no stop, and after 5 s the start goes ahead anyway.
    tunnels->statuses[id] = netext::Disconnecting;
    startAsync("disconnecting");
    settle();
    // 4800 ms are 16 polls of 300 ms, still short of 5 s. The next 300 ms bring 5100 ms, past the
    // limit, and the start goes ahead although the status has not changed.
    clock.advance(Millis(4800));
    settle();
    EXPECT_EQ(tunnels->starts.size(), 2u);
    clock.advance(Millis(300));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(tunnels->starts.size(), 3u);
    // The single stop is the one from the connected case; a connection already going down is not
    // stopped again.
    EXPECT_EQ(tunnels->stops.size(), 1u);
}

TEST_F(BridgeOnVirtualTimeTest, StaleStatusWordIsClearedOnlyWhileTheConnectionIsDown)
{
    make(false);
    ASSERT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    const QString id = tunnels->saved.front().identifier;
    UserDefaults shared(dir.path() + QStringLiteral("/shared-group.com.brenmoor.tarnvale.json"));
    const QString key = QStringLiteral("com.brenmoor.tarnvale.status");
    // Only STARTING and STOPPING can be stale, and only when the connection is Disconnected or
    // Invalid. STARTED is kept even then, and while the connection is up or coming up no word is
    // touched.
    for (const auto &[status, word, kept] :
         std::vector<std::tuple<int, const char *, bool>>{{netext::Disconnected, "STARTING", false},
                                                          {netext::Invalid, "STOPPING", false},
                                                          {netext::Disconnected, "STARTED", true},
                                                          {netext::Connecting, "STARTING", true},
                                                          {netext::Connected, "STOPPING", true}}) {
        shared.setString(key, QString::fromUtf8(word));
        tunnels->statuses[id] = status;
        // Called for its side effect: asking for the status is what clears a stale word.
        call(QStringLiteral("getQevStatus"));
        EXPECT_EQ(shared.stringForKey(key).has_value(), kept) << status << " " << word;
    }
}

TEST_F(BridgeOnVirtualTimeTest, DirectStartWithoutAHandoffFails)
{
    // Without the group container the direct start is refused first of all, before activation is
    // requested or a configuration saved.
    make(true, /*withContainer=*/false);
    EXPECT_EQ(failure(QStringLiteral("startQev"), Json{{"config", "{}"}}),
              std::make_pair(QStringLiteral("START_ERROR"),
                             QStringLiteral("The configuration could not be handed over to the network extension")));
    EXPECT_TRUE(tunnels->starts.empty());
    EXPECT_TRUE(tunnels->saved.empty());
    EXPECT_TRUE(extensions->requests.empty());
}

TEST_F(BridgeOnVirtualTimeTest, LogRelayPullsEverySecondWhileUpAndAppendsToTheUserLog)
{
    std::vector<Json> replies; // answered in order; once used up, nothing new
    // Takes the replies by reference, so the test can fill the list after the bridge is running. A
    // null entry stands for a provider that gives no answer.
    tunnels->providerReply = [&](const QByteArray &) -> std::optional<QByteArray> {
        if (replies.empty())
            return QByteArray(R"({"next": 3, "lines": []})");
        Json r = replies.front();
        replies.erase(replies.begin());
        return r.is_null() ? std::nullopt : std::optional<QByteArray>(QByteArray::fromStdString(r.dump()));
    };
    tunnels->lastDisconnectError = netext::NetextError(QStringLiteral("x"), 1, QStringLiteral("provider gone"));
    make(true);
    // Starting does not change the fake's status, so no pull has happened yet and the replies can
    // still be put in place.
    ASSERT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    const QString id = tunnels->saved.front().identifier;
    const QString logPath = dir.path() + QStringLiteral("/groups/T1.group.com.brenmoor.tarnvale/debug.log");
    // Opens the file anew on every call to see what has been appended since; a file that does not
    // exist reads as empty text.
    auto fileText = [&] {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    // In order: a good reply that moves the cursor to 2, one whose next is text and whose line
    // must be dropped, one without lines, no answer, and a good one that moves it to 3.
    replies = {Json{{"next", 2}, {"lines", {"one", "two"}}}, Json{{"next", "3"}, {"lines", {"bad"}}}, Json{{"next", 3}}, nullptr,
               Json{{"next", 3}, {"lines", {"three"}}}};
    // No wait is needed after this: observers run inside setStatus and the fake answers at once,
    // so the first pull and its append are already done.
    tunnels->setStatus(id, netext::Connecting);
    EXPECT_EQ(tunnels->messages, std::vector<QByteArray>{"log:0"});
    EXPECT_EQ(fileText(), QStringLiteral("one\ntwo\n"));
    tunnels->setStatus(id, netext::Connected); // the relay keeps running; no extra pull
    EXPECT_EQ(tunnels->messages.size(), 1u);
    // Three ticks use up the three unusable replies. Each pull asks from 2 again, so no line is
    // skipped.
    for (int tick = 0; tick < 3; ++tick)
        clock.advance(Millis(1000));
    // Malformed and empty replies leave the cursor where it was.
    EXPECT_EQ(tunnels->messages, (std::vector<QByteArray>{"log:0", "log:2", "log:2", "log:2"}));
    // The fourth tick gets the last good reply, which makes five messages so far: one at
    // Connecting and four from ticks.
    clock.advance(Millis(1000));
    EXPECT_EQ(bridge->logRelayPosition(), 3);
    EXPECT_EQ(fileText(), QStringLiteral("one\ntwo\nthree\n"));

    tunnels->setStatus(id, netext::Disconnecting);
    // Five messages before the stop and two pulls on the way down give the seven expected below.
    tunnels->setStatus(id, netext::Disconnected);
    EXPECT_FALSE(bridge->isLogRelayRunning());
    EXPECT_EQ(tunnels->messages.size(), 7u); // the stop's pull at once, and one final pull
    // The recorded reason is fetched asynchronously, so its line may come later than the three
    // relayed ones.
    ASSERT_TRUE(test::waitUntil([&] { return fileText().count(QLatin1Char('\n')) == 4; }));
    const QString last = fileText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).last();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[E\\] Tunnel stopped: provider gone$"))
                    .match(last)
                    .hasMatch())
        << last.toStdString();
    tunnels->setStatus(id, netext::Invalid);
    tunnels->setStatus(id, netext::Disconnected); // after 0: no second disconnect line
    settle();
    EXPECT_EQ(fileText().count(QLatin1Char('\n')), 4);

    // A new session starts counting from its provider's first line.
    tunnels->setStatus(id, netext::Connecting);
    // Connecting after a finished session sets the cursor back to 0; the return to Connected in
    // the next test keeps it.
    EXPECT_EQ(tunnels->messages.back(), QByteArray("log:0"));
}

TEST_F(BridgeOnVirtualTimeTest, LogRelayKeepsItsPlaceWhenTheSameProviderComesBack)
{
    // The provider holds two lines; asked from 0 it gives both again.
    tunnels->providerReply = [](const QByteArray &message) {
        return std::optional<QByteArray>(message == "log:0" ? QByteArray(R"({"next": 2, "lines": ["a", "b"]})")
                                                            : QByteArray(R"({"next": 2, "lines": []})"));
    };
    make(true);
    ASSERT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    const QString id = tunnels->saved.front().identifier;
    // Going straight to Connected starts the relay too: it asks from 0, takes both lines and moves
    // the cursor to 2.
    tunnels->setStatus(id, netext::Connected);
    tunnels->setStatus(id, netext::Invalid); // the relay stops with a final pull
    EXPECT_FALSE(bridge->isLogRelayRunning());
    // No Connecting comes in between, so this counts as the same provider and the pull continues
    // from 2.
    tunnels->setStatus(id, netext::Connected);
    EXPECT_TRUE(bridge->isLogRelayRunning());
    EXPECT_EQ(tunnels->messages, (std::vector<QByteArray>{"log:0", "log:2", "log:2"}));
    QFile log(dir.path() + QStringLiteral("/groups/T1.group.com.brenmoor.tarnvale/debug.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Each line is there once. Asking from 0 again would have brought "a" and "b" a second time.
    EXPECT_EQ(log.readAll(), QByteArray("a\nb\n"));
}

// The app extension writes its own log, but one that was killed cannot say so: the reason the
// system recorded is added for it, once per session.
TEST_F(BridgeOnVirtualTimeTest, AppStorePackagingHasNoLogRelayButTheReasonItStopped)
{
    // A reply is on offer so that a relay, if one ran, would leave a message on record and an "x"
    // in the log.
    tunnels->providerReply = [](const QByteArray &) {
        return std::optional<QByteArray>(QByteArray(R"({"next":1,"lines":["x"]})"));
    };
    tunnels->lastDisconnectError = netext::NetextError(QStringLiteral("x"), 1, QStringLiteral("provider gone"));
    make(false);
    ASSERT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    const QString id = tunnels->saved.front().identifier;
    tunnels->setStatus(id, netext::Connected);
    // Three seconds would be enough for three pulls of the direct packaging's relay.
    clock.advance(Millis(3000));
    tunnels->setStatus(id, netext::Disconnected);
    // Reporting the same status again must not add the reason a second time.
    tunnels->setStatus(id, netext::Disconnected);
    EXPECT_TRUE(tunnels->messages.empty());
    QFile log(dir.path() + QStringLiteral("/groups/group.com.brenmoor.tarnvale/debug.log"));
    ASSERT_TRUE(test::waitUntil([&] { return log.exists(); }));
    // The first line may be followed by a late duplicate, so queued work gets time to run before
    // the lines are counted.
    settle();
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(text.endsWith(QStringLiteral("] [E] Tunnel stopped: provider gone\n"))) << text.toStdString();
}

} // namespace
} // namespace tv
