// The region lists' latency probe: the probe order, the probed host of a node, the progress a
// badge shows, and probe runs against local listeners on the virtual clock.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "backend/shared_http_client.h"
#include "connection/nodes/latency_probe.h"
#include "connection/nodes/probe_queue.h"
#include "core/clock.h"
#include "testkit/process_state.h"
#include "testkit/test_async.h"
#include "testkit/refusing_port.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

Json node(const char *country, const char *zone = "", const char *addr = "")
{
    Json entry = Json::object();
    if (country)
        entry["country"] = country;
    entry["zone"] = zone;
    entry["addr"] = addr;
    return entry;
}

std::vector<std::string> zonesOf(const Json &entries)
{
    std::vector<std::string> out;
    for (const Json &e : entries)
        out.push_back(e["zone"].get<std::string>());
    return out;
}

TEST(LatencyProbeOrder, InterleavesOneNodeOfEachCountryPerRound)
{
    struct Case {
        Json entries;
        std::vector<std::string> zones;
    };
    const Case cases[] = {
        {Json::array({node("A", "a1"), node("A", "a2"), node("B", "b1"), node("C", "c1"), node("A", "a3"), node("B", "b2")}),
         {"a1", "b1", "c1", "a2", "b2", "a3"}},
        // No country at all is one group: the list's own order.
        {Json::array({node(nullptr, "x3"), node(nullptr, "x1"), node(nullptr, "x2")}), {"x3", "x1", "x2"}},
        // An absent and an empty country are the same group.
        {Json::array({node(nullptr, "n1"), node("", "n2"), node("B", "b1"), node(nullptr, "n3")}), {"n1", "b1", "n2", "n3"}},
        {Json::array(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zonesOf(interleaveByCountry(c.entries)), c.zones) << c.entries.dump();
}

TEST(LatencyProbeHost, ZoneUnderTheProbeDomainElseTheAddress)
{
    setLatencyProbeDomainForTests(QStringLiteral("probe.test"));
    struct Case {
        Json entry;
        QString host;
    };
    const Case cases[] = {
        {node("NL", "NL-1", "1.2.3.4"), "nl-1.probe.test"},
        {node("NL", "", "ams1.nodes.example"), "ams1.nodes.example"},
        {Json{{"country", "NL"}, {"addr", "ams2.nodes.example"}}, "ams2.nodes.example"},
        {node("NL"), ""},
        {Json{{"country", "NL"}, {"zone", 7}}, ""}, // not a text
    };
    for (const Case &c : cases)
        EXPECT_EQ(nodeProbeHost(c.entry), c.host) << c.entry.dump();
    setLatencyProbeDomainForTests(std::nullopt);
    EXPECT_EQ(nodeProbeHost(node("NL", "NL-1")), "nl-1." + latencyProbeDomain());
}

TEST(LatencyProgress, KeepsTheBestOfTheAnsweredProbes)
{
    LatencyProbeProgress progress{4, 0, std::nullopt};
    progress.apply(std::nullopt);
    EXPECT_EQ(progress, (LatencyProbeProgress{4, 1, std::nullopt}));
    for (std::optional<int> r : {std::optional<int>(300), std::optional<int>(120), std::optional<int>(500)})
        progress.apply(r);
    EXPECT_EQ(progress, (LatencyProbeProgress{4, 4, 120}));
}

TEST(LatencyBadge, ShowsWaitingUnreachableSlowOrFastWithTheRealMilliseconds)
{
    using K = LatencyBadgeKind;
    struct Case {
        std::optional<LatencyProbeProgress> progress;
        LatencyBadgeView view;
    };
    const Case cases[] = {
        {std::nullopt, {K::waiting, ""}},
        {LatencyProbeProgress{4, 2, std::nullopt}, {K::waiting, ""}},
        {LatencyProbeProgress{4, 4, std::nullopt}, {K::unreachable, ""}},
        {LatencyProbeProgress{0, 0, std::nullopt}, {K::unreachable, ""}},
        {LatencyProbeProgress{4, 4, 2500}, {K::slow, "2500 ms"}},
        {LatencyProbeProgress{4, 4, 2000}, {K::fast, "2000 ms"}},
        {LatencyProbeProgress{4, 1, 230}, {K::fast, "230 ms"}}, // a run still going shows its best so far
    };
    for (const Case &c : cases) {
        const LatencyBadgeView view = latencyBadgeOf(c.progress);
        EXPECT_EQ(view, c.view) << toString(view.kind).toStdString() << " " << view.text.toStdString();
    }
}

// A waiting badge may wait many seconds for look-ups that never answer: its spinner turns in
// steps, so a window showing it draws a few dozen frames a second at most, not one at every tick
// (about 200 offscreen).
TEST(LatencyBadge, AWaitingBadgeDrawsAFewFramesASecond)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tarnvale\nLatencyBadge { kind: \"waiting\" }",
                      QUrl(QStringLiteral("qrc:/latency-test/Badge.qml")));
    std::unique_ptr<QQuickItem> badge(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(badge) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(120, 60);
    badge->setParentItem(window.contentItem());
    window.show();
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    const auto waitFor = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    waitFor(300); // the first frames of the window itself
    frames = 0;
    waitFor(1000);
    // A machine slower than this one draws fewer, never more.
    EXPECT_LE(frames, 30);
    EXPECT_GE(frames, 1) << "the spinner stopped turning";
}

// Probes go to named hosts that the host rewrite sends to local ports.
class LatencyProbeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        setLatencyProbeDomainForTests(QStringLiteral("probe.test"));
        listener.listen(QHostAddress::LocalHost, 0);
    }
    void TearDown() override
    {
        clearHostRewrites();
        test::resetProcessState();
        test::waitUntil([] { return false; }, 0);
        Clock::setInstance(nullptr);
    }
    void route(const char *host, quint16 port) { setHostRewrite(host, QHostAddress::LocalHost, port); }
    int acceptedConnections()
    {
        int n = 0;
        while (QTcpSocket *s = listener.nextPendingConnection()) {
            ++n;
            s->deleteLater();
        }
        return n;
    }

    VirtualClock clock;
    QTcpServer listener;
    test::RefusingPort refusing;
    const quint16 closedPort = refusing.port();
};

TEST_F(LatencyProbeRun, ReportsEachNodeWithItsConnectTimeAndSharesAZoneProbe)
{
    route("au-syd.probe.test", listener.serverPort());
    route("jp-tyo.probe.test", closedPort);
    const Json entries = Json::array({node("AU", "AU-SYD"), node("AU", "au-syd"), node("JP", "jp-tyo"), node("SG")});

    std::vector<std::pair<std::string, std::optional<int>>> results;
    auto run = probeNodeLatencies(entries, CancelToken::create(), [&](const Json &entry, std::optional<int> ms) {
        results.emplace_back(entry["zone"].get<std::string>(), ms);
    });
    // Both AU entries wait on one queued task; the node without a host answered at once.
    EXPECT_TRUE(sharedProbeQueue().hasTask("tcp|au-syd.probe.test|443"));
    EXPECT_TRUE(sharedProbeQueue().hasTask("tcp|jp-tyo.probe.test|443"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (std::pair<std::string, std::optional<int>>{"", std::nullopt}));

    test::awaitTask(std::move(run));
    std::map<std::string, std::vector<std::optional<int>>> byZone;
    for (const auto &[zone, ms] : results)
        byZone[zone].push_back(ms);
    // Reached, in no time: virtual time stood still.
    EXPECT_EQ(byZone["AU-SYD"], std::vector<std::optional<int>>{0});
    EXPECT_EQ(byZone["au-syd"], std::vector<std::optional<int>>{0});
    EXPECT_EQ(byZone["jp-tyo"], std::vector<std::optional<int>>{std::nullopt});
    EXPECT_EQ(results.size(), 4u);
    EXPECT_TRUE(test::waitUntil([&] { return listener.hasPendingConnections(); }));
    EXPECT_EQ(acceptedConnections(), 1);
}

TEST_F(LatencyProbeRun, ACancelledRunDropsItsResults)
{
    route("de-fra.probe.test", listener.serverPort());
    route("de-muc.probe.test", listener.serverPort());
    auto token = CancelToken::create();
    int reported = 0;
    auto run = probeNodeLatencies(Json::array({node("DE", "de-fra"), node("DE", "de-muc")}), token,
                                  [&](const Json &, std::optional<int>) { ++reported; });
    token->cancel();
    test::awaitTask(std::move(run));
    EXPECT_EQ(reported, 0);
    EXPECT_FALSE(sharedProbeQueue().hasTask("tcp|de-fra.probe.test|443"));
}

// A resolver the test holds: each look-up blocks its thread until released, then answers the
// given address for every host.
struct HeldResolver {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> calls{0};
    QHostAddress answer{QHostAddress::LocalHost};

    LatencyLookup lookup()
    {
        return [this](const QString &) {
            ++calls;
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return open; });
            return std::vector<QHostAddress>{answer};
        };
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
};

class LatencyLookupTest : public LatencyProbeRun {
protected:
    void SetUp() override
    {
        LatencyProbeRun::SetUp();
        setLatencyLookupForTests(resolver.lookup());
    }
    void TearDown() override
    {
        resolver.release();
        // The threads' answers land before the next test's resolver takes over.
        test::waitUntil([] { return false; }, 100);
        LatencyProbeRun::TearDown();
    }
    HeldResolver resolver;
};

TEST_F(LatencyLookupTest, AHangingLookupEndsItsProbeOnAbortAndIsJoinedByHost)
{
    auto abort = ProbeAbortSignal::create();
    auto probe = measureTcpConnect(QStringLiteral("hang.probe.test"), abort);
    auto again = lookupLatencyHost(QStringLiteral("hang.probe.test"));
    ASSERT_TRUE(test::waitUntil([&] { return resolver.calls == 1; }));
    // The look-up still blocks its thread; the probe does not wait for it.
    abort->abort();
    EXPECT_EQ(test::awaitTask(std::move(probe)), std::nullopt);
    EXPECT_EQ(resolver.calls, 1) << "one thread per host under way";

    resolver.release();
    EXPECT_EQ(test::awaitTask(std::move(again)), std::vector<QHostAddress>{QHostAddress(QHostAddress::LocalHost)});
    EXPECT_EQ(resolver.calls, 1);
}

TEST_F(LatencyLookupTest, ALookedUpAddressIsProbedWithTheLookupInItsTime)
{
    // The probe connects to the address found; the rewrite sends that address to the listener.
    setHostRewrite(QStringLiteral("127.0.0.1"), QHostAddress::LocalHost, listener.serverPort());
    auto probe = measureTcpConnect(QStringLiteral("nl-1.probe.test"), ProbeAbortSignal::create());
    ASSERT_TRUE(test::waitUntil([&] { return resolver.calls == 1; }));
    clock.advance(Millis(40));
    resolver.release();
    EXPECT_EQ(test::awaitTask(std::move(probe)), std::optional<int>(40));
    EXPECT_TRUE(test::waitUntil([&] { return listener.hasPendingConnections(); }));
    // Not found: no probe.
    setLatencyLookupForTests([](const QString &) { return std::vector<QHostAddress>(); });
    EXPECT_EQ(test::awaitTask(measureTcpConnect(QStringLiteral("gone.probe.test"), ProbeAbortSignal::create())), std::nullopt);
}

} // namespace
} // namespace tv
