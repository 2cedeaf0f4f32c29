// The whole host offscreen, with a stand-in App that calls every channel the way the App does
// and records the answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "channels/event_channel.h"
#include "channels/method_channel.h"
#include "fake_tunnels.h"
#include "main_window.h"
#include "shell/kit/app_theme.h"
#include "testkit/test_async.h"
#include "testkit/warning_catcher.h"

namespace tv {
namespace {

// The test body and the App's coroutine share one record. The coroutine sets `done` last, so a
// test that has seen it true can read `answers` as complete.
struct Recorded {
    std::vector<std::pair<std::string, Json>> answers; // method -> value, or {"error": code}
    std::vector<Json> events;
    bool done = false;
};

// Turns the two channel exceptions into ordinary values, so that a failed call is recorded and
// compared like a good one: a PlatformException with code SYSEXT_ACTIVATION_FAILED becomes
// {"error": "SYSEXT_ACTIVATION_FAILED"}. Other exceptions pass through to the caller. The
// parameters are taken by value, so they live in the coroutine's frame while it is suspended.
QCoro::Task<Json> ask(MethodChannel channel, QString method, Json arguments)
{
    try {
        // Both the call and the await stand inside the try, so an exception meets the same
        // handlers whether it comes at once or with the answer.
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
    // The pointers stay valid across every co_await because the three channels are locals of the
    // same coroutine frame. The order matters: the test compares answers by position, and startQev
    // has to come before stopQev.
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
    // One call at a time: the next goes out only after the previous answer is in, which keeps the
    // answers in the order of the table.
    for (const auto &[channel, method, arguments] : calls) {
        auto answer = ask(*channel, method, arguments);
        const Json value = co_await std::move(answer);
        record->answers.emplace_back(method.toStdString(), value);
    }
    record->done = true;
    (void)host;
}

// Sets the window up on fakes: the bridge's files and the store under `root`, the stand-in App.
void showWindow(MainWindow &window, Messenger &messenger, const QString &root, ChannelBridge::Environment env,
                MainWindow::Entry entry)
{
    // The lambdas hold `root` by value, since the environment is moved into the window's options
    // and can be called after this function returns. A group "g" maps to root/g.
    env.groupContainer = [root](const QString &group) -> std::optional<QString> { return root + QLatin1Char('/') + group; };
    // The group's name is ignored: whichever group is asked for, the defaults come from the one
    // shared.json, apart from standard.json below.
    env.sharedDefaults = [root](const QString &) {
        return std::optional<UserDefaults>(UserDefaults(root + QStringLiteral("/shared.json")));
    };
    env.standardDefaults = UserDefaults(root + QStringLiteral("/standard.json"));
    MainWindow::Options options;
    // A bare pointer to the caller's object. Both tests declare the messenger before the window,
    // so it is destroyed after it.
    options.messenger = &messenger;
    options.entry = std::move(entry);
    // The caller has filled in packaging, tunnels and, where needed, extensions; only the storage
    // entries were replaced above.
    options.bridgeEnvironment = std::move(env);
    options.store =
        std::make_shared<storekit::Store>(root + QStringLiteral("/catalogue.json"), root + QStringLiteral("/ledger.json"));
    options.displayName = QStringLiteral("Tarnvale");
    window.setup(std::move(options));
    window.show();
}

TEST(HostOffscreen, ServesEveryChannelToTheApp)
{
    // Declared first and so destroyed last: the folder is removed only after the window and the
    // fakes that use its files are gone.
    QTemporaryDir dir;
    {
        // The inner scope closes the file, which flushes the catalogue to disk before the store is
        // built on its path.
        QFile catalogue(dir.filePath(QStringLiteral("catalogue.json")));
        ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
        // These fields come back renamed in the queryProduct answer below: display_name as
        // "title", display_price as "price".
        catalogue.write(
            R"({"products":[{"id":"PLAN","display_name":"Plan","description":"d","display_price":"$1","outcome":"verified"}]})");
    }
    Messenger messenger;
    auto record = std::make_shared<Recorded>();
    auto tunnels = std::make_shared<test::FakeTunnelService>();

    ChannelBridge::Environment env;
    env.packaging = Packaging::detect(Bundle());
    env.tunnels = tunnels;
    MainWindow window;
    showWindow(window, messenger, dir.path(), std::move(env),
               [&messenger, record](AppHost host) { return testApp(host, &messenger, record); });

    ASSERT_TRUE(test::waitUntil([&] { return record->done; }));
    // Same order as the calls in testApp. A null stands for a call that succeeds without a value.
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
    // Fatal, because the loop below indexes `answers` by the positions of `expected`.
    ASSERT_EQ(record->answers.size(), expected.size());
    // Stops one short: with nine entries, i runs from 0 to 7. The purchase's id is not known
    // beforehand, so its answer is only checked for being a string, which an {"error": ...} object
    // is not.
    for (std::size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(record->answers[i], expected[i]) << expected[i].first;
    EXPECT_TRUE(record->answers.back().second.is_string());
    // The options named the window plain "Tarnvale", so this title can only have come through the
    // setTitle call.
    EXPECT_EQ(window.title(), QStringLiteral("Tarnvale (test)"));

    // The offscreen screen sizes the window at the golden ratio with its floor.
    EXPECT_EQ(window.size(), computeWindowSizing(MainWindow::framesOf(window.screen())).contentSize);
    EXPECT_EQ(window.minimumSize(), quarterScreenContentMinSize(MainWindow::framesOf(window.screen())));
    EXPECT_TRUE(window.quarterScreenMinSizeEnabled());
    EXPECT_FALSE(window.flags().testFlag(Qt::WindowMaximizeButtonHint));

    // A change of screen renews only the minimum; the window keeps its size.
    const QSize before = window.size();
    // A deliberately wrong minimum. Without it the check after the signal would pass even if
    // nothing had been renewed.
    window.setMinimumSize(QSize(100, 100));
    // The event loop does not turn between the signal and the checks, so the renewal has to happen
    // during the emit itself.
    emit window.screenChanged(window.screen());
    EXPECT_EQ(window.minimumSize(), quarterScreenContentMinSize(MainWindow::framesOf(window.screen())));
    EXPECT_EQ(window.size(), before);
}

// The stand-in App presses connect once; the answer waits for the extension's approval.
QCoro::Task<void> pressConnect(AppHost, Messenger *messenger, std::shared_ptr<Recorded> record)
{
    const MethodChannel core(QStringLiteral("com.brenmoor.tarnvale/core"), *messenger);
    auto answer = ask(core, QStringLiteral("startQev"), Json{{"config", "{}"}});
    // Stays suspended until the test finishes the held activation, so `done` remains false all the
    // while the approval notice is up.
    const Json value = co_await std::move(answer);
    record->answers.emplace_back("startQev", value);
    record->done = true;
}

// Reads a text by object name through the property system, with no need of the item's C++ type. A
// null notice or a missing child gives an empty string, so the comparison fails instead of the
// test crashing.
QString textOf(QQuickItem *notice, const char *name)
{
    auto *item = notice ? notice->findChild<QObject *>(QString::fromLatin1(name)) : nullptr;
    return item ? item->property("text").toString() : QString();
}

// The system extension's notices appear in the window, not only in the log: the approval notice
// with the administrator's command (there is no settings pane to open), then the restart notice
// in its place.
TEST(HostOffscreen, SystemExtensionNoticesAreShownInTheWindow)
{
    // Set up before anything else, so that the check at the end covers the whole run.
    test::WarningCatcher warnings;
    // Fixes the starting look, so that the pictures match their names and the later switch to dark
    // is a real change.
    AppTheme::instance().setThemeMode(QStringLiteral("light"));
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("Tarnvale.app"));
    QDir().mkpath(bundlePath);
    {
        QFile info(bundlePath + QStringLiteral("/Info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(R"({"identifier": "com.brenmoor.tarnvale.direct", "team_identifier": "T1", "display_name": "Tarnvale"})");
    }
    const Bundle bundle(bundlePath);
    // Only the folder is made, with nothing in it, and it is there before Packaging::detect is
    // given the bundle.
    QDir().mkpath(Packaging::sysexBundlePathFor(bundle));
    Messenger messenger;
    auto record = std::make_shared<Recorded>();
    auto extensions = std::make_shared<test::FakeExtensionManager>();
    // Set before the window exists, since the App's start goes out on its own once the window is
    // set up. The activation then waits in `pending` until the test finishes it.
    extensions->holdForApproval = true;
    ChannelBridge::Environment env;
    env.packaging = Packaging::detect(bundle);
    env.tunnels = std::make_shared<test::FakeTunnelService>();
    env.extensions = extensions;
    MainWindow window;
    showWindow(window, messenger, dir.path(), std::move(env),
               [&messenger, record](AppHost host) { return pressConnect(host, &messenger, record); });
    ASSERT_TRUE(window.notices());

    ASSERT_TRUE(test::waitUntil([&] { return window.notices()->current() != nullptr; }));
    // Stands for the approval notice only. After that one is dismissed the code asks for current()
    // afresh instead of using this pointer.
    QQuickItem *notice = window.notices()->current();
    const SysexNotice approval = approvalNotice(QStringLiteral("Tarnvale"), window.channelBridge()->sysexDisplayName());
    EXPECT_EQ(textOf(notice, "hostNoticeTitle"), approval.title);
    EXPECT_EQ(textOf(notice, "hostNoticeMessage"),
              approval.message + adminApprovalNote(QStringLiteral("com.brenmoor.tarnvale.direct.kelvarn")));
    // The check above builds its expectation with adminApprovalNote; this one spells the text out,
    // so it also pins the command to a line of its own, indented by four spaces.
    EXPECT_TRUE(textOf(notice, "hostNoticeMessage")
                    .contains(QStringLiteral("\n    netextd --approve com.brenmoor.tarnvale.direct.kelvarn\n")));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->size(), QSizeF(window.size()));
    const QImage picture = window.grabWindow();
    // QImage::save does not create folders, so the target has to exist first.
    QDir().mkpath(QStringLiteral(TARNVALE_SCREENS_DIR));
    EXPECT_TRUE(picture.save(
        QStringLiteral(TARNVALE_SCREENS_DIR "/host_notice-approval-light-%1x%2.png").arg(window.width()).arg(window.height())));
    // The notice follows the App's look while it is shown.
    AppTheme::instance().setThemeMode(QStringLiteral("dark"));
    // Read straight after the switch, without turning the event loop: the notice has to follow the
    // theme synchronously.
    EXPECT_TRUE(notice->property("dark").toBool());
    EXPECT_TRUE(window.grabWindow().save(
        QStringLiteral(TARNVALE_SCREENS_DIR "/host_notice-approval-dark-%1x%2.png").arg(window.width()).arg(window.height())));
    AppTheme::instance().setThemeMode(QStringLiteral("light"));
    EXPECT_FALSE(notice->property("dark").toBool());
    EXPECT_FALSE(record->done) << "the start waits for the approval";

    // The App's pop-up of a start that takes long (its connect-wait dialog) opens meanwhile: it
    // does not cover the notice, whose OK still takes a click.
    QQmlComponent popupComponent(window.engine());
    // The pop-up is modal, fills its parent and has one loud colour, so a single pixel of the
    // grabbed picture tells whether it lies on top.
    popupComponent.setData(R"(
import QtQuick
import QtQuick.Templates as T
T.Popup {
    modal: true
    anchors.centerIn: parent
    width: parent.width
    height: parent.height
    background: Rectangle { color: "#ff00ff" }
}
)",
                           QUrl(QStringLiteral("qrc:/test/WaitPopup.qml")));
    // The parent is given at creation because the bindings read parent.width and parent.height;
    // set later, they would first run against null and raise a QML warning, which the check at the
    // end counts. The caller owns the created object.
    std::unique_ptr<QObject> popup(
        popupComponent.createWithInitialProperties({{"parent", QVariant::fromValue(window.contentItem())}}));
    ASSERT_TRUE(popup) << popupComponent.errorString().toStdString();
    QMetaObject::invokeMethod(popup.get(), "open");
    // `opened` turns true only once any enter transition is over, so the picture is not taken
    // halfway.
    ASSERT_TRUE(test::waitUntil([&] { return popup->property("opened").toBool(); }));
    QQuickItem *okButton = notice->findChild<QQuickItem *>(QStringLiteral("hostNoticeOk"));
    ASSERT_TRUE(okButton);
    // Maps the button's centre to window coordinates: an 80 by 40 button at (100, 200) gives (140,
    // 220).
    const QPointF okCentre = okButton->mapToScene(QPointF(okButton->width() / 2, okButton->height() / 2));
    const QImage covered = window.grabWindow();
    EXPECT_TRUE(covered.save(
        QStringLiteral(TARNVALE_SCREENS_DIR "/host_notice-over-popup-light-%1x%2.png").arg(window.width()).arg(window.height())));
    // The grabbed picture is in device pixels, the click below in logical ones. At a ratio of 2,
    // (140, 220) is looked up at (280, 440).
    const QPoint okPixel = (okCentre * covered.devicePixelRatio()).toPoint();
    EXPECT_NE(covered.pixelColor(okPixel), QColor("#ff00ff")) << "the App's pop-up covers the notice";
    EXPECT_NE(covered.pixelColor(QPoint(4, 4)), QColor("#ff00ff")) << "the notice's shade is under the pop-up";
    // A real click goes through the window's own delivery, so a modal pop-up lying above the
    // notice would take it and the notice would stay.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, okCentre.toPoint());
    EXPECT_TRUE(test::waitUntil([&] { return window.notices()->current() == nullptr; }));
    popup.reset();

    // The activation completes only after a restart: that notice takes the approval's place,
    // and the start fails.
    ASSERT_EQ(extensions->pending.size(), 1u);
    // Answers the held activation, which lets the suspended startQev call go on to its error.
    extensions->pending.front().finished(sysext::kResultWillCompleteAfterReboot);
    ASSERT_TRUE(test::waitUntil([&] { return record->done; }));
    EXPECT_EQ(record->answers.back().second, (Json{{"error", "SYSEXT_ACTIVATION_FAILED"}}));
    ASSERT_TRUE(window.notices()->current());
    EXPECT_EQ(textOf(window.notices()->current(), "hostNoticeTitle"), restartNotice(QStringLiteral("Tarnvale")).title);
    int shown = 0;
    // Counts the direct children by object name, each match adding 1, so an approval notice left
    // behind would make it 2.
    for (QQuickItem *child : window.contentItem()->childItems())
        shown += child->objectName() == QStringLiteral("hostNotice");
    EXPECT_EQ(shown, 1) << "the restart notice replaced the approval notice";

    // OK takes it away.
    QMetaObject::invokeMethod(window.notices()->current(), "dismissed");
    EXPECT_TRUE(test::waitUntil([&] { return window.notices()->current() == nullptr; }));
    EXPECT_TRUE(warnings.take().isEmpty());
    // The theme is one instance for the whole process, so the light look must not carry over into
    // later tests.
    AppTheme::instance().setThemeMode(QStringLiteral("system"));
}

} // namespace
} // namespace tv
