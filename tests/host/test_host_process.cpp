// The built host as a user runs it, against the local test backend: its exit once the window
// closes while the latency check's look-ups hang, its end when the display goes away, and what
// its message guard counts as a QML warning.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/json.h"
#include "message_guard.h"
#include "support/test_async.h"

namespace tv {
namespace {

const QString kBuiltBundle = QStringLiteral(TARNVALE_BUILT_BUNDLE);

// The local backend in a process of its own, and a bundle naming it as the explicit endpoint.
class LocalBackendRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString state = dir.filePath(QStringLiteral("backend"));
        QDir().mkpath(state);
        backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        backend.start(QStringLiteral(TARNVALE_LOCAL_BACKEND), {QStringLiteral("--dir"), state});
        ASSERT_TRUE(backend.waitForStarted());
        Json info;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                QFile file(state + QStringLiteral("/state.json"));
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                try {
                    info = Json::parse(file.readAll().toStdString());
                } catch (...) {
                    return false;
                }
                return info.contains("ca_file") && info.contains("port");
            },
            30000));
        const QString bundle = dir.filePath(QStringLiteral("bundle"));
        QDir().mkpath(bundle);
        for (const QString &entry : QDir(kBuiltBundle).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry != u"Info.json") {
                ASSERT_TRUE(QFile::link(kBuiltBundle + QLatin1Char('/') + entry, bundle + QLatin1Char('/') + entry));
            }
        }
        QFile builtInfo(kBuiltBundle + QStringLiteral("/Info.json"));
        ASSERT_TRUE(builtInfo.open(QIODevice::ReadOnly));
        Json bundleInfo = Json::parse(builtInfo.readAll().toStdString());
        bundleInfo["build_settings"]["api_endpoint"] = "https://127.0.0.1:" + std::to_string(info["port"].get<int>());
        QFile out(bundle + QStringLiteral("/Info.json"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(bundleInfo.dump()));
        out.close();

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARNVALE_BUNDLE"), bundle);
        env.insert(QStringLiteral("TARNVALE_EXTRA_CA_FILE"), QString::fromStdString(info["ca_file"].get<std::string>()));
        const QString home = dir.filePath(QStringLiteral("home"));
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
        // A whole-app run fails on any QML warning, as a screen test does.
        env.insert(QStringLiteral("TARNVALE_FATAL_QML_WARNINGS"), QStringLiteral("1"));
        // The latency check's look-ups hang, as with a resolver that never answers.
        env.insert(QStringLiteral("TARNVALE_LATENCY_LOOKUP_DELAY_MS"), QStringLiteral("600000"));
        env.remove(QStringLiteral("TARNVALE_SCREENSHOT"));
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished();
        }
        backend.terminate();
        if (!backend.waitForFinished(5000))
            backend.kill();
    }
    void startHost()
    {
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(dir.path());
        host.start(kBuiltBundle + QStringLiteral("/bin/tarnvale"), {});
        ASSERT_TRUE(host.waitForStarted());
    }
    // Waits (the event loop turning) until the host wrote `text` to either stream.
    bool waitForOutput(const QString &text, int ms = 60000)
    {
        return test::waitUntil(
                   [&] {
                       output += QString::fromUtf8(host.readAllStandardOutput()) + QString::fromUtf8(host.readAllStandardError());
                       return output.contains(text) || host.state() == QProcess::NotRunning;
                   },
                   ms)
            && output.contains(text);
    }
    QString rest()
    {
        output += QString::fromUtf8(host.readAllStandardOutput()) + QString::fromUtf8(host.readAllStandardError());
        return output;
    }

    QTemporaryDir dir;
    QProcess backend;
    QProcess host;
    QProcessEnvironment env;
    QString output;
};

TEST_F(LocalBackendRun, TheHostEndsWithinASecondOfItsWindowClosingWhileLookupsHang)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Closed once the dashboard's latency check has started its look-ups.
    env.insert(QStringLiteral("TARNVALE_CLOSE_AFTER_MARK"), QStringLiteral("dashboard first frame"));
    env.insert(QStringLiteral("TARNVALE_CLOSE_DELAY_MS"), QStringLiteral("1500"));
    startHost();
    ASSERT_TRUE(waitForOutput(QStringLiteral("closing the window"))) << qPrintable(rest());
    QElapsedTimer sinceClose;
    sinceClose.start();
    ASSERT_TRUE(host.waitForFinished(10000)) << "still running after 10 s";
    const qint64 lingered = sinceClose.elapsed();
    const QString log = rest();
    EXPECT_LT(lingered, 1000) << qPrintable(log);
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << qPrintable(log);
    // The look-ups themselves hold nothing (the latency probe's tests); the exit deadline ends
    // whatever else would.
    EXPECT_FALSE(log.contains(QStringLiteral("Timers cannot be stopped"))) << qPrintable(log);
}

// The X server goes while the dashboard is idle, its badge spinning: the process ends at once,
// cleanly, with no timer touched from another thread. With OpenGL (the render thread meets the
// broken connection) and with the software renderer (the main thread does).
TEST_F(LocalBackendRun, TheDisplayGoingAwayEndsTheProcessAtOnce)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    for (const char *renderer : {"opengl", "software"}) {
        SCOPED_TRACE(renderer);
        QProcess server;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd 1: the server picks a free display and writes its number.
        server.start(xvfb,
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24")});
        ASSERT_TRUE(server.waitForStarted());
        QString display;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                display += QString::fromLatin1(server.readAllStandardOutput());
                return display.contains(QLatin1Char('\n'));
            },
            20000));
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display.trimmed());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TARNVALE_RENDERER"), QString::fromLatin1(renderer));
        output.clear();
        startHost();
        ASSERT_TRUE(waitForOutput(QStringLiteral("dashboard first frame"))) << qPrintable(rest());
        test::waitUntil([] { return false; }, 1000);
        server.kill();
        server.waitForFinished();
        QElapsedTimer sinceGone;
        sinceGone.start();
        ASSERT_TRUE(host.waitForFinished(10000));
        const QString log = rest();
        EXPECT_LT(sinceGone.elapsed(), 1000) << qPrintable(log);
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << qPrintable(log);
        EXPECT_EQ(host.exitCode(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("The display is gone"))) << qPrintable(log);
        EXPECT_FALSE(log.contains(QStringLiteral("Timers cannot be stopped"))) << qPrintable(log);
    }
}

TEST(MessageGuard, CountsQmlMessagesOnly)
{
    struct Case {
        const char *category;
        const char *file;
        const char *message;
        bool qml;
    } cases[] = {
        {"default", "qrc:/qt/qml/Tarnvale/OrdersScreen.qml", "TypeError: Cannot read property 'width' of null", true},
        {"default", nullptr, "qrc:/qt/qml/Tarnvale/OrdersScreen.qml:297:33: TypeError: Cannot read property", true},
        {"qml", "", "console.warn from a view", true},
        {"js", "", "console.error from a script", true},
        {"qt.qml.binding.removal", nullptr, "Overwriting binding on property", true},
        {"default", "channel_bridge.cpp", "[ChannelBridge] not a QML line", false},
        {"qt.network.ssl", nullptr, "The peer certificate is not trusted", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isQmlMessage(c.category, c.file, QString::fromLatin1(c.message)), c.qml) << c.message;
}

} // namespace
} // namespace tv
