// The system's connection-type stream in a private network namespace: the first report, a
// default route coming and going, the end of a subscription, and reads held until released; and
// the default-route read itself over links and tables of several kinds.
#include <sched.h>
#include <unistd.h>

#include <QProcess>

#include <gtest/gtest.h>

#include "services/connectivity.h"
#include "services/default_routes.h"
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

TEST(ConnectionTypeStreamTest, HeldReadsWaitForTheReleaseAndReportOnce)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "needs root for a private network namespace (unshare -n)";
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    ASSERT_TRUE(ip({"route", "flush", "table", "main"}));
    ConnectionTypeStream::holdSystemReads();
    std::vector<std::vector<ConnectionKind>> heard;
    auto subscription =
        ConnectionTypeStream::system()->subscribe([&](const std::vector<ConnectionKind> &kinds) { heard.push_back(kinds); });
    // Neither the first report nor a change while held reads anything.
    ASSERT_TRUE(ip({"route", "add", "default", "dev", "lo"}));
    EXPECT_FALSE(waitUntil([&] { return !heard.empty(); }, 600));

    // Released: the kinds as they are now, once.
    ConnectionTypeStream::releaseSystemReads();
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], std::vector<ConnectionKind>{ConnectionKind::other});
    EXPECT_FALSE(waitUntil([&] { return heard.size() > 1; }, 600));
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

TEST(DefaultRouteLinksTest, OrderKindsAndTablesOfTheDefaultRoutes)
{
    if (!inPrivateNamespace())
        GTEST_SKIP() << "needs root for a private network namespace (unshare -n)";
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    // Ethernet-like links: one end of a pair each.
    for (const char *name : {"e1", "e2"}) {
        if (!ip({"link", "show", name}))
            ASSERT_TRUE(ip({"link", "add", name, "type", "veth", "peer", "name", QStringLiteral("%1p").arg(name)}));
        ASSERT_TRUE(ip({"link", "set", name, "up"}));
    }
    if (!ip({"link", "show", "t1"}) && !ip({"tuntap", "add", "dev", "t1", "mode", "tun"}))
        GTEST_SKIP() << "no tun device";
    ASSERT_TRUE(ip({"link", "set", "t1", "up"}));
    using Kind = ConnectionKind;
    struct Case {
        const char *name;
        std::vector<QStringList> routes;
        std::vector<std::pair<std::string, Kind>> all;  // every table
        std::vector<std::pair<std::string, Kind>> main; // the main table only
    };
    const std::vector<Case> cases = {
        {"no default route", {{"route", "add", "10.9.0.0/16", "dev", "e1"}}, {}, {}},
        {"lower metric first",
         {{"route", "add", "default", "dev", "e1", "metric", "10"}, {"route", "add", "default", "dev", "e2", "metric", "5"}},
         {{"e2", Kind::ethernet}, {"e1", Kind::ethernet}},
         {{"e2", Kind::ethernet}, {"e1", Kind::ethernet}}},
        {"a policy table before the main one",
         {{"route", "add", "default", "dev", "e1"}, {"route", "add", "default", "dev", "t1", "table", "100"}},
         {{"t1", Kind::vpn}, {"e1", Kind::ethernet}},
         {{"e1", Kind::ethernet}}},
        {"every hop of a multipath route, once",
         {{"route", "add", "default", "nexthop", "dev", "e1", "nexthop", "dev", "e2"},
          {"-6", "route", "add", "default", "dev", "e1"}},
         {{"e1", Kind::ethernet}, {"e2", Kind::ethernet}},
         {{"e1", Kind::ethernet}, {"e2", Kind::ethernet}}},
        {"an IPv6 default route",
         {{"-6", "route", "add", "default", "dev", "e2"}},
         {{"e2", Kind::ethernet}},
         {{"e2", Kind::ethernet}}},
        {"loopback is no physical kind",
         {{"route", "add", "default", "dev", "lo"}},
         {{"lo", Kind::other}},
         {{"lo", Kind::other}}},
    };
    const auto read = [](bool mainOnly) {
        std::vector<std::pair<std::string, Kind>> out;
        for (const DefaultRouteLink &link : readDefaultRouteLinks(mainOnly))
            out.emplace_back(link.name, link.kind);
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *family : {"-4", "-6"})
            for (const char *table : {"main", "100"})
                ip({family, "route", "flush", "table", table});
        for (const QStringList &route : c.routes)
            ASSERT_TRUE(ip(route)) << route.join(' ').toStdString();
        EXPECT_EQ(read(false), c.all);
        EXPECT_EQ(read(true), c.main);
    }
    for (const char *family : {"-4", "-6"})
        for (const char *table : {"main", "100"})
            ip({family, "route", "flush", "table", table});
}

} // namespace
} // namespace tv::test
