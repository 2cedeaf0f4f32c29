// The core and status channels of the host, over fakes of the VPN service and extension activation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "channel_bridge.h"
#include "channels/event_channel.h"
#include "channels/method_channel.h"
#include "fake_tunnels.h"
#include "support/channel_calls.h"
#include "support/test_async.h"

namespace tv {
namespace {

Bundle makeBundle(const QString &root, const QString &name, Json info, bool withSystemExtension)
{
    const QString path = root + QLatin1Char('/') + name;
    QDir().mkpath(path);
    QFile file(path + QStringLiteral("/Info.json"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(info.dump()));
    file.close();
    Bundle bundle(path);
    if (withSystemExtension)
        QDir().mkpath(Packaging::sysexBundlePathFor(bundle));
    return bundle;
}

TEST(Packaging, AppStoreWhenTheBundleHoldsNoSystemExtension)
{
    QTemporaryDir dir;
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
    const Bundle bundle = makeBundle(dir.path(), QStringLiteral("direct"),
                                     Json{{"identifier", "com.brenmoor.tarnvale.direct"},
                                          {"display_name", "Tarnvale Direct"},
                                          {"team_identifier", "TEAM42"}},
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
    const Bundle bundle = makeBundle(dir.path(), QStringLiteral("b"), Json{{"identifier", "com.brenmoor.tarnvale.direct"}}, false);
    QDir().mkpath(bundle.filePath(QStringLiteral("Contents/Library/SystemExtensions/com.brenmoor.tarnvale.kelvarn.systemextension")));
    EXPECT_FALSE(Packaging::detect(bundle).systemExtension);
}

TEST(Packaging, BundleWithoutIdentifierUsesTheDefault)
{
    QTemporaryDir dir;
    const Bundle bundle = makeBundle(dir.path(), QStringLiteral("noid"), Json::object(), true);
    const Packaging p = Packaging::detect(bundle);
    EXPECT_EQ(p.sysexProviderBundleId, QStringLiteral("com.brenmoor.tarnvale.kelvarn"));
    EXPECT_TRUE(p.systemExtension);
    // No team: no app group to share, rather than a made-up one.
    EXPECT_TRUE(p.appGroup.isEmpty());
}

class ChannelBridgeTest : public ::testing::Test {
protected:
    void make(bool direct, bool withContainer = true)
    {
        const Bundle bundle = direct ? makeBundle(dir.path(), QStringLiteral("direct"),
                                                  Json{{"identifier", "com.brenmoor.tarnvale.direct"}, {"team_identifier", "T1"}}, true)
                                     : makeBundle(dir.path(), QStringLiteral("store"), Json{{"identifier", "com.brenmoor.tarnvale"}}, false);
        ChannelBridge::Environment env;
        env.packaging = Packaging::detect(bundle);
        env.tunnels = tunnels;
        env.extensions = extensions;
        const QString root = dir.path();
        env.groupContainer = [root, withContainer](const QString &group) -> std::optional<QString> {
            if (!withContainer)
                return std::nullopt;
            const QString path = root + QStringLiteral("/groups/") + group;
            QDir().mkpath(path);
            return path;
        };
        env.sharedDefaults = [root](const QString &group) { return std::optional<UserDefaults>(UserDefaults(root + QStringLiteral("/shared-") + group + QStringLiteral(".json"))); };
        env.standardDefaults = UserDefaults(root + QStringLiteral("/standard.json"));
        bridge = std::make_unique<ChannelBridge>(std::move(env));
        bridge->setup(messenger);
    }

    Json call(const QString &method, Json arguments = nullptr)
    {
        return test::callChannel(core, method, std::move(arguments));
    }

    std::pair<QString, QString> failure(const QString &method, Json arguments = nullptr)
    {
        return test::channelFailure(core, method, std::move(arguments));
    }

    QTemporaryDir dir;
    Messenger messenger;
    MethodChannel core{QStringLiteral("com.brenmoor.tarnvale/core"), messenger};
    std::shared_ptr<test::FakeTunnelService> tunnels = std::make_shared<test::FakeTunnelService>();
    std::shared_ptr<test::FakeExtensionManager> extensions = std::make_shared<test::FakeExtensionManager>();
    std::unique_ptr<ChannelBridge> bridge;
};

TEST_F(ChannelBridgeTest, PermissionsAndDistributionChannel)
{
    make(false);
    EXPECT_EQ(call(QStringLiteral("checkQevPermission")), Json(true));
    EXPECT_EQ(call(QStringLiteral("requestQevPermission")), Json(true));
    EXPECT_EQ(call(QStringLiteral("getDistributionChannel")), Json("appstore"));
    bridge.reset();
    messenger.reset();
    make(true);
    EXPECT_EQ(call(QStringLiteral("getDistributionChannel")), Json("direct"));
}

TEST_F(ChannelBridgeTest, StartArgumentsMustCarryAConfigurationText)
{
    make(false);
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
    EXPECT_THROW(call(QStringLiteral("startqev"), Json{{"config", "{}"}}), MissingPluginException);
    EXPECT_TRUE(tunnels->starts.empty());
}

TEST_F(ChannelBridgeTest, FileLocationsLieInTheAppGroupContainer)
{
    make(false);
    const QString container = dir.path() + QStringLiteral("/groups/group.com.brenmoor.tarnvale");
    EXPECT_EQ(call(QStringLiteral("getLogFilePath")), Json((container + QStringLiteral("/debug.log")).toStdString()));
    EXPECT_FALSE(QFile::exists(container + QStringLiteral("/debug.log")));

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
    QFile blocker(container + QStringLiteral("/working"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(call(QStringLiteral("getRuleSetDir")).is_null());
}

TEST_F(ChannelBridgeTest, NoAppGroupContainer)
{
    make(false, /*withContainer=*/false);
    EXPECT_EQ(failure(QStringLiteral("getLogFilePath")),
              std::make_pair(QStringLiteral("NO_APP_GROUP"), QStringLiteral("Failed to get App Group container")));
    EXPECT_TRUE(call(QStringLiteral("getRuleSetDir")).is_null());
}

TEST_F(ChannelBridgeTest, AppStoreStartCreatesTheConfigurationAndStartsWithoutHandoff)
{
    make(false);
    EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", ""}}), Json(true));  // empty text is accepted
    ASSERT_EQ(tunnels->saved.size(), 1u);
    const auto &saved = tunnels->saved.front();
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.localizedDescription, QStringLiteral("Tarnvale"));
    EXPECT_EQ(saved.protocolConfiguration->providerBundleIdentifier, QStringLiteral("com.brenmoor.tarnvale.service"));
    EXPECT_EQ(saved.protocolConfiguration->serverAddress, QStringLiteral("Tarnvale"));
    EXPECT_FALSE(saved.protocolConfiguration->providerConfiguration);
    ASSERT_EQ(tunnels->starts.size(), 1u);
    EXPECT_FALSE(tunnels->starts.front().options);
    EXPECT_TRUE(extensions->requests.empty());
    UserDefaults shared(dir.path() + QStringLiteral("/shared-group.com.brenmoor.tarnvale.json"));
    EXPECT_EQ(shared.stringForKey(QStringLiteral("com.brenmoor.tarnvale.config")), QString());
}

TEST_F(ChannelBridgeTest, DirectStartActivatesAndHandsTheConfigurationOver)
{
    make(true);
    EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{\"a\":1}"}}), Json(true));
    EXPECT_EQ(extensions->requests, std::vector<QString>{QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn")});
    ASSERT_EQ(tunnels->starts.size(), 1u);
    const Json handoff{{"config", "{\"a\":1}"}};
    EXPECT_EQ(tunnels->starts.front().options, handoff);
    EXPECT_EQ(tunnels->saved.front().protocolConfiguration->providerConfiguration, handoff);
    EXPECT_EQ(tunnels->saved.front().protocolConfiguration->providerBundleIdentifier, QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn"));
    UserDefaults standard(dir.path() + QStringLiteral("/standard.json"));
    EXPECT_EQ(standard.boolForKey(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce")), true);
    // Activated once per process: the next start does not ask again.
    EXPECT_EQ(call(QStringLiteral("startQev"), Json{{"config", "{}"}}), Json(true));
    EXPECT_EQ(extensions->requests.size(), 1u);
    EXPECT_EQ(tunnels->saved.size(), 1u);
}

TEST_F(ChannelBridgeTest, StartFailures)
{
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
    UserDefaults shared(dir.path() + QStringLiteral("/shared-T1.group.com.brenmoor.tarnvale.json"));
    EXPECT_EQ(shared.stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STOPPED"));
}

TEST_F(ChannelBridgeTest, StopAndStatus)
{
    make(false);
    EXPECT_EQ(failure(QStringLiteral("stopQev")),
              std::make_pair(QStringLiteral("NO_MANAGER"), QStringLiteral("Solvane manager not initialized")));
    EXPECT_EQ(call(QStringLiteral("getQevStatus")), Json("STOPPED"));

    call(QStringLiteral("startQev"), Json{{"config", "{}"}});
    const QString id = tunnels->saved.front().identifier;
    for (const auto &[status, word] : std::vector<std::pair<int, const char *>>{
             {0, "INVALID"}, {1, "STOPPED"}, {2, "STARTING"}, {3, "STARTED"}, {4, "STARTING"}, {5, "STOPPING"}, {9, "STOPPED"}}) {
        tunnels->statuses[id] = status;
        EXPECT_EQ(call(QStringLiteral("getQevStatus")), Json(word)) << status;
    }
    EXPECT_EQ(call(QStringLiteral("stopQev")), Json(true));
    EXPECT_EQ(tunnels->stops, std::vector<QString>{id});
}

TEST_F(ChannelBridgeTest, StatusEventsGoToTheLatestListener)
{
    tunnels->saved.push_back({QStringLiteral("cfg-1"), QStringLiteral("Tarnvale"), true,
                              netext::TunnelProviderProtocol{QStringLiteral("com.brenmoor.tarnvale.service"), QStringLiteral("Tarnvale"), {}}});
    tunnels->statuses[QStringLiteral("cfg-1")] = netext::Connected;
    make(false);
    ASSERT_TRUE(test::waitUntil([&] { return bridge->hasManager(); }));

    EventChannel status(QStringLiteral("com.brenmoor.tarnvale/status"), messenger);
    std::vector<Json> first, second;
    auto firstStream = status.receiveBroadcastStream();
    QObject::connect(firstStream.get(), &EventStream::eventReceived, [&](const Json &e) { first.push_back(e); });
    ASSERT_TRUE(test::waitUntil([&] { return first.size() == 1; }));
    EXPECT_EQ(first.front(), (Json{{"type", "status"}, {"data", "STARTED"}}));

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
    UserDefaults(dir.path() + QStringLiteral("/standard.json")).setBool(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce"), true);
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
    UserDefaults(dir.path() + QStringLiteral("/standard.json")).setBool(QStringLiteral("com.brenmoor.tarnvale.sysex.activatedOnce"), true);
    make(false);
    EXPECT_EQ(call(QStringLiteral("getDistributionChannel")), Json("appstore"));
    EXPECT_TRUE(extensions->requests.empty());
}

} // namespace
} // namespace tv
