// Test programs need a running Qt application for the event loop, networking and Qt Quick.
// They run offscreen against the bundle this build made, unless the environment says otherwise.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TARNVALE_BUNDLE"))
        qputenv("TARNVALE_BUNDLE", TARNVALE_TEST_BUNDLE_DIR);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
