// Test programs need a running Qt application for the event loop, networking and Qt Quick.
// They run offscreen against the bundle this build made, unless the environment says otherwise.
#include <sys/stat.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testkit/test_async.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TARNVALE_BUNDLE"))
        qputenv("TARNVALE_BUNDLE", TARNVALE_TEST_BUNDLE_DIR);
    // Preferences, tokens and containers of a test never land in the user's home, and no
    // test waits on a desktop secret service. Only TARNVALE_TEST_REAL_HOME=1 keeps them.
    QTemporaryDir home;
    if (qgetenv("TARNVALE_TEST_REAL_HOME") != "1") {
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // A runtime folder of our own (0700, as Qt requires), so Qt does not warn about a
        // missing one in every test program.
        const QByteArray runtime = QFile::encodeName(home.path() + QStringLiteral("/XDG_RUNTIME_DIR"));
        if (::mkdir(runtime.constData(), 0700) == 0 || ::chmod(runtime.constData(), 0700) == 0)
            qputenv("XDG_RUNTIME_DIR", runtime);
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work the last test queued runs before the application object goes.
    tv::test::runQueuedWork();
    return result;
}
