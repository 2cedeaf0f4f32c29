// The connection holder follows the host's status events.
#include <gtest/gtest.h>

#include "testkit/fake_host.h"
#include "connection/channel/qev_channel.h"
#include "connection/channel/qev_provider.h"
#include "testkit/test_async.h"

using namespace tv;

TEST(QevProvider, FollowsStatusEventsAndColoursThem)
{
    test::FakeHost host;
    host.serveEvents(QevChannel::statusChannelName);
    QevChannel channel;
    QevProvider holder(&channel);
    EXPECT_EQ(holder.status(), "STOPPED");
    // An event pushed before the subscription would have no listener.
    ASSERT_TRUE(test::waitUntil([&] { return host.isListening(QevChannel::statusChannelName); }));

    const struct {
        const char *word;
        const char *status;
        const char *color;
    } steps[] = {
        {"STARTING", "STARTING", "#FF9800"}, {"STARTED", "STARTED", "#4CAF50"},
        {"UNKNOWN", "STARTED", "#4CAF50"}, // not a state: the last known one stays
        {"STOPPING", "STOPPING", "#FF9800"}, {"INVALID", "INVALID", "#F44336"},
        {"STOPPED", "STOPPED", "#F44336"},
    };
    for (const auto &s : steps) {
        host.pushEvent(QevChannel::statusChannelName, Json{{"type", "status"}, {"data", s.word}});
        // The result is ignored because the checks below report a timeout with the word.
        test::waitUntil([&] { return holder.status() == s.status; }, 1000);
        EXPECT_EQ(holder.status(), s.status) << s.word;
        EXPECT_EQ(holder.statusColor(), s.color) << s.word;
    }
    holder.dispose();
    host.pushEvent(QevChannel::statusChannelName, Json{{"type", "status"}, {"data", "STARTED"}});
    // The condition is never true, so this waits out its limit and gives a stray event time to
    // show.
    test::waitUntil([] { return false; }, 50);
    EXPECT_EQ(holder.status(), "STOPPED");
}
