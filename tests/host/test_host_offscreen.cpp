// The whole host offscreen, with a stand-in App that calls every channel the way the App does
// and records the answers.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "channels/event_channel.h"
#include "channels/method_channel.h"
#include "fake_tunnels.h"
#include "main_window.h"
#include "support/test_async.h"

namespace tv {
namespace {

struct Recorded {
    std::vector<std::pair<std::string, Json>> answers;  // method -> value, or {"error": code}
    std::vector<Json> events;
    bool done = false;
};

QCoro::Task<Json> ask(MethodChannel channel, QString method, Json arguments)
{
    try {
        auto pending = channel.invokeMethod(method, arguments);
        co_return co_await std::move(pending);
    } catch (const PlatformException &e) {
        co_return Json{{"error", e.code().toStdString()}};
    } catch (const MissingPluginException &) {
        co_return Json{{"error", "not implemented"}};
    }
}

// The stand-in App: its first call goes out before the host has finished its set-up.
QCoro::Task<void> testApp(AppHost host, Messenger *messenger, std::shared_ptr<Recorded> record)
{
    const MethodChannel core(QStringLiteral("com.brenmoor.tarnvale/core"), *messenger);
    const MethodChannel store(QStringLiteral("com.brenmoor.tarnvale/storekit"), *messenger);
    const MethodChannel branding(QStringLiteral("brenmoor/branding"), *messenger);
    const std::vector<std::tuple<const MethodChannel *, QString, Json>> calls{
        {&core, QStringLiteral("getDistributionChannel"), nullptr},
        {&branding, QStringLiteral("setTitle"), "Tarnvale (test)"},
        {&core, QStringLiteral("checkQevPermission"), nullptr},
        {&core, QStringLiteral("getQevStatus"), nullptr},
        {&core, QStringLiteral("startQev"), Json{{"config", "{}"}}},
        {&core, QStringLiteral("stopQev"), nullptr},
        {&store, QStringLiteral("isAvailable"), nullptr},
        {&store, QStringLiteral("queryProduct"), Json{{"productId", "PLAN"}}},
        {&store, QStringLiteral("purchase"), Json{{"productId", "PLAN"}}},
    };
    for (const auto &[channel, method, arguments] : calls) {
        auto answer = ask(*channel, method, arguments);
        const Json value = co_await std::move(answer);
        record->answers.emplace_back(method.toStdString(), value);
    }
    record->done = true;
    (void)host;
}

TEST(HostOffscreen, ServesEveryChannelToTheApp)
{
    QTemporaryDir dir;
    {
        QFile catalogue(dir.filePath(QStringLiteral("catalogue.json")));
        ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
        catalogue.write(R"({"products":[{"id":"PLAN","display_name":"Plan","description":"d","display_price":"$1","outcome":"verified"}]})");
    }
    Messenger messenger;
    auto record = std::make_shared<Recorded>();
    auto tunnels = std::make_shared<test::FakeTunnelService>();

    ChannelBridge::Environment env;
    env.packaging = Packaging::detect(Bundle());
    env.tunnels = tunnels;
    const QString root = dir.path();
    env.groupContainer = [root](const QString &group) -> std::optional<QString> { return root + QLatin1Char('/') + group; };
    env.sharedDefaults = [root](const QString &) { return std::optional<UserDefaults>(UserDefaults(root + QStringLiteral("/shared.json"))); };
    env.standardDefaults = UserDefaults(root + QStringLiteral("/standard.json"));

    MainWindow window;
    MainWindow::Options options;
    options.messenger = &messenger;
    options.entry = [&messenger, record](AppHost host) { return testApp(host, &messenger, record); };
    options.bridgeEnvironment = std::move(env);
    options.store = std::make_shared<storekit::Store>(dir.filePath(QStringLiteral("catalogue.json")), dir.filePath(QStringLiteral("ledger.json")));
    options.displayName = QStringLiteral("Tarnvale");
    window.setup(std::move(options));
    window.show();

    ASSERT_TRUE(test::waitUntil([&] { return record->done; }));
    const std::vector<std::pair<std::string, Json>> expected{
        {"getDistributionChannel", "appstore"},
        {"setTitle", nullptr},
        {"checkQevPermission", true},
        {"getQevStatus", "STOPPED"},
        {"startQev", true},
        {"stopQev", true},
        {"isAvailable", true},
        {"queryProduct", Json{{"id", "PLAN"}, {"price", "$1"}, {"title", "Plan"}, {"description", "d"}}},
        {"purchase", "a transaction id"},
    };
    ASSERT_EQ(record->answers.size(), expected.size());
    for (std::size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(record->answers[i], expected[i]) << expected[i].first;
    EXPECT_TRUE(record->answers.back().second.is_string());
    EXPECT_EQ(window.title(), QStringLiteral("Tarnvale (test)"));

    // The offscreen screen sizes the window at the golden ratio with its floor.
    EXPECT_EQ(window.size(), computeWindowSizing(MainWindow::framesOf(window.screen())).contentSize);
    EXPECT_EQ(window.minimumSize(), quarterScreenContentMinSize(MainWindow::framesOf(window.screen())));
    EXPECT_TRUE(window.quarterScreenMinSizeEnabled());
    EXPECT_FALSE(window.flags().testFlag(Qt::WindowMaximizeButtonHint));

    // A change of screen renews only the minimum; the window keeps its size.
    const QSize before = window.size();
    window.setMinimumSize(QSize(100, 100));
    emit window.screenChanged(window.screen());
    EXPECT_EQ(window.minimumSize(), quarterScreenContentMinSize(MainWindow::framesOf(window.screen())));
    EXPECT_EQ(window.size(), before);
}

} // namespace
} // namespace tv
