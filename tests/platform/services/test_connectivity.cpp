// The system's connection-type stream in a private network namespace: the first report, a
// default route coming and going, the end of a subscription, and reads held until released.
#include <sched.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "services/connectivity.h"
#include "testkit/test_async.h"

namespace tv::test {
namespace {

bool ip(const QStringList &args) { return QProcess::execute(QStringLiteral("ip"), args) == 0; }

// One private namespace for the whole process: the system stream is one per process and keeps
// watching the namespace it first opened in, so a second unshare would leave it deaf.
bool inPrivateNamespace()
{
    static const bool made = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0;
    return made;
}

// Whether the route reader's module (and libnl with it) is mapped into this process.
bool routeModuleLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libtarnvale-netlink.so");
}

TEST(ConnectionTypeStreamTest, HeldReadsWaitForTheReleaseAndReportOnce)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "needs root for a private network namespace (unshare -n)";
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    ASSERT_TRUE(ip({"route", "flush", "table", "main"}));
    const bool loadedBefore = routeModuleLoaded();
    ConnectionTypeStream::holdSystemReads();
    std::vector<std::vector<ConnectionKind>> heard;
    auto subscription =
        ConnectionTypeStream::system()->subscribe([&](const std::vector<ConnectionKind> &kinds) { heard.push_back(kinds); });
    // Neither the first report nor a change while held reads anything.
    ASSERT_TRUE(ip({"route", "add", "default", "dev", "lo"}));
    EXPECT_FALSE(waitUntil([&] { return !heard.empty(); }, 600));
    if (!loadedBefore)
        EXPECT_FALSE(routeModuleLoaded()) << "the route reader was loaded while reads were held";

    // Released: the kinds as they are now, once.
    ConnectionTypeStream::releaseSystemReads();
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], std::vector<ConnectionKind>{ConnectionKind::other});
    EXPECT_FALSE(waitUntil([&] { return heard.size() > 1; }, 600));
    EXPECT_TRUE(routeModuleLoaded());
    ASSERT_TRUE(ip({"route", "del", "default"}));
}

TEST(ConnectionTypeStreamTest, ReportsTheKindsOnceAndOnEveryChange)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "needs root for a private network namespace (unshare -n)";
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    // A namespace without routes, also when an earlier round stopped half way.
    ASSERT_TRUE(ip({"route", "flush", "table", "main"}));
    std::vector<std::vector<ConnectionKind>> heard;
    auto subscription =
        ConnectionTypeStream::system()->subscribe([&](const std::vector<ConnectionKind> &kinds) { heard.push_back(kinds); });
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], std::vector<ConnectionKind>{ConnectionKind::none});

    // The loopback device is no physical kind: a default route over it counts as "other".
    ASSERT_TRUE(ip({"route", "add", "default", "dev", "lo"}));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1], std::vector<ConnectionKind>{ConnectionKind::other});

    // A change that leaves the kinds as they were reports nothing.
    ASSERT_TRUE(ip({"route", "add", "10.77.0.0/24", "dev", "lo"}));
    EXPECT_FALSE(waitUntil([&] { return heard.size() > 2; }, 600));
    ASSERT_TRUE(ip({"route", "del", "default"}));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard[2], std::vector<ConnectionKind>{ConnectionKind::none});

    subscription.reset();
    ASSERT_TRUE(ip({"route", "add", "default", "dev", "lo"}));
    EXPECT_FALSE(waitUntil([&] { return heard.size() > 3; }, 600));
}

} // namespace
} // namespace tv::test
