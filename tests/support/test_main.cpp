// Test programs need a running Qt application for the event loop, networking and Qt Quick.
// They run offscreen against the bundle this build made, unless the environment says otherwise.
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TARNVALE_BUNDLE"))
        qputenv("TARNVALE_BUNDLE", TARNVALE_TEST_BUNDLE_DIR);
    // Preferences, tokens and containers of a test never land in the user's home, and no
    // test waits on a desktop secret service.
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("TARNVALE_TEST_REAL_HOME")) {
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
