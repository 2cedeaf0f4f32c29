// The status watcher against a real connection holder fed by a stand-in host: which status
// changes, network changes and lifecycle steps retire the shared client, and the once-a-second
// rule on the virtual clock.
#include "connection/channel/tunnel_status_watcher.h"
#include "connection/connection_test_kit.h"

namespace tv::test {
namespace {

// Counts how often the watcher retires the shared client, using a callback that only adds to a
// counter. Three sources feed it: the holder's status words, reports of connection types, and
// application state changes. attach() builds a fresh holder and lets the watcher follow it. The
// watcher must be detached before the holder is torn down, which TearDown and the looping test
// both do.
class WatcherTest : public ConnectionTest {
protected:
    void SetUp() override
    {
        ConnectionTest::SetUp();
        watcher.setRetire([this] { ++retired; });
        watcher.setConnectionTypeStream(connectionTypes);
    }
    void TearDown() override
    {
        watcher.detach();
        ConnectionTest::TearDown();
    }
    void attach()
    {
        make();
        watcher.follow(provider.get());
    }

    std::shared_ptr<FakeConnectionTypes> connectionTypes = std::make_shared<FakeConnectionTypes>();
    TunnelStatusWatcher watcher;
    int retired = 0;
};

TEST_F(WatcherTest, TheProcessWatcherIsTheOneTheRootAttaches)
{
    EXPECT_EQ(tunnelStatusWatcherSingleton(), &TunnelStatusWatcher::instance());
}

TEST_F(WatcherTest, StatusSequencesRetireOnSettledWordsOnly)
{
    struct Case {
        const char *name;
        std::vector<const char *> words; // each a second apart
        int retired;
    };
    // The first row has two settled words but one retirement: finding the tunnel already running
    // is not a change, while the later stop is. Passing words add nothing.
    const Case cases[] = {
        {"already running at start, then stopped", {"STARTED", "STOPPED"}, 1},
        {"user connect", {"STARTING", "STARTED"}, 1},
        {"failed start", {"STARTING", "INVALID"}, 1},
        {"connect and disconnect", {"STARTING", "STARTED", "STOPPING", "STOPPED"}, 2},
        {"repeated word", {"STARTING", "STARTED", "STARTED"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        retired = 0;
        attach();
        for (const char *w : c.words) {
            push(w);
            // A full second between words keeps the rate limit from hiding a retirement.
            advance(Millis(1000));
        }
        EXPECT_EQ(retired, c.retired);
        watcher.detach();
        provider->dispose();
    }
}

TEST_F(WatcherTest, RetiresAtMostOnceASecond)
{
    attach();
    push("STARTING");
    push("STARTED");
    EXPECT_EQ(retired, 1);
    // A first report only sets the network to compare with.
    watcher.onConnectionTypes({ConnectionKind::wifi, ConnectionKind::vpn}); // first report
    advance(Millis(999));
    // A real change, but 999 ms after the last retirement, so it is swallowed.
    watcher.onConnectionTypes({ConnectionKind::ethernet});
    EXPECT_EQ(retired, 1);
    advance(Millis(1));
    // Exactly 1000 ms have passed. This counts as a change only because the swallowed ethernet
    // report was still remembered; against the first wifi report it would be none.
    watcher.onConnectionTypes({ConnectionKind::wifi});
    EXPECT_EQ(retired, 2);
}

TEST_F(WatcherTest, OnlyPhysicalNetworkChangesRetire)
{
    attach();
    watcher.onConnectionTypes({ConnectionKind::wifi});
    EXPECT_EQ(retired, 0);
    watcher.onConnectionTypes({ConnectionKind::wifi, ConnectionKind::vpn}); // another app's VPN
    EXPECT_EQ(retired, 0);
    // The VPN entry is left out of the comparison, so this is wifi to ethernet.
    watcher.onConnectionTypes({ConnectionKind::ethernet, ConnectionKind::vpn});
    EXPECT_EQ(retired, 1);
}

TEST_F(WatcherTest, TheConnectionTypeStreamIsFollowedWhileAttached)
{
    attach();
    connectionTypes->push({ConnectionKind::wifi});
    connectionTypes->push({ConnectionKind::ethernet});
    EXPECT_EQ(retired, 1);
    watcher.detach();
    EXPECT_FALSE(connectionTypes->listener);
}

TEST_F(WatcherTest, ComingBackFromTheBackgroundRetiresButAFocusSwitchDoesNot)
{
    attach();
    watcher.didChangeAppLifecycleState(Qt::ApplicationInactive);
    watcher.didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(retired, 0);
    // Hidden counts as the background, Inactive only as lost focus.
    watcher.didChangeAppLifecycleState(Qt::ApplicationHidden);
    watcher.didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(retired, 1);
}

TEST_F(WatcherTest, AClockSetBackDoesNotBlockAndDetachStopsListening)
{
    attach();
    push("STARTING");
    push("STARTED");
    // A limit based on wall time would now see a negative gap and hold back the next retirement.
    clock.setWallTime(Instant::fromMillisSinceEpoch(0, true)); // wall time only; checks use monotonic
    advance(Millis(1000));
    push("STOPPED");
    EXPECT_EQ(retired, 2);
    watcher.detach();
    // The second passes so that the rate limit cannot be the reason the count stays at two.
    advance(Millis(1000));
    push("STARTED");
    EXPECT_EQ(retired, 2);
}

} // namespace
} // namespace tv::test
