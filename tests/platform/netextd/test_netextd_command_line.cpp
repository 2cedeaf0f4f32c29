// netextd's command line: a numeric option that is not a number within its range ends the start
// with a message that names it and status 2, never an abort (a crash loop under its unit).
#include <gtest/gtest.h>

#include <QProcess>

#include "netextd_harness.h"

namespace tv {
namespace {

TEST(NetextdCommandLine, ANumericOptionOutsideItsRangeIsRefusedWithStatus2)
{
    const struct {
        const char *option;
        const char *value;
    } cases[] = {
        {"--allow-uid", "abc"},
        {"--allow-uid", "-1"},
        {"--allow-uid", "4294967295"},
        {"--allow-uid", "12x"},
        {"--allow-uid", ""},
        {"--allow-uid", "99999999999999999999999"},
        {"--settings-interval-ms", "0"},
        {"--start-timeout-ms", "2147483648"},
        {"--stop-timeout-ms", "x"},
        {"--frame-timeout-ms", "-5"},
        {"--idle-timeout-ms", "1.5"},
        {"--idle-timeout-ms", " 5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " \"" + c.value + "\"");
        QProcess netextd;
        // Refused before anything is opened: the socket named is never made.
        netextd.start(test::NetextdInstance::netextdProgram(),
                      {QStringLiteral("--socket"), QStringLiteral("/nonexistent/netextd.sock"), QString::fromLatin1(c.option),
                       QString::fromLatin1(c.value)});
        ASSERT_TRUE(netextd.waitForFinished(10000));
        const QString said = QString::fromUtf8(netextd.readAllStandardError());
        EXPECT_EQ(netextd.exitStatus(), QProcess::NormalExit) << qPrintable(said);
        EXPECT_EQ(netextd.exitCode(), 2) << qPrintable(said);
        EXPECT_TRUE(said.contains(QStringLiteral("netextd: %1 takes a whole number").arg(QString::fromLatin1(c.option))))
            << qPrintable(said);
        EXPECT_TRUE(said.contains(QStringLiteral("usage: netextd"))) << qPrintable(said);
    }
}

} // namespace
} // namespace tv
