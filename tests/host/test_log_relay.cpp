// The log relay on its own: what it asks the provider, what lands in the user log, and when, on
// virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QFile>
#include <QTemporaryDir>

#include "bridge_support.h"
#include "fake_tunnels.h"
#include "log_relay.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

const QString kConfiguration = QStringLiteral("cfg-1");
const QString kStopped = QStringLiteral("] [E] Tunnel stopped: provider gone");

// Answers "log:<n>" from a fixed table of replies; anything else: nothing new at `rest`.
std::function<std::optional<QByteArray>(const QByteArray &)> replies(std::map<QByteArray, QByteArray> table, QByteArray rest)
{
    return [table = std::move(table), rest = std::move(rest)](const QByteArray &message) -> std::optional<QByteArray> {
        const auto it = table.find(message);
        return it == table.end() ? rest : it->second;
    };
}

class LogRelayTest : public ::testing::Test {
protected:
    LogRelayTest() { Clock::setInstance(&clock); }
    ~LogRelayTest() override
    {
        relay.reset();
        test::runQueuedWork();
        Clock::setInstance(nullptr);
    }

    void make(bool systemExtension)
    {
        QFile::remove(logPath());
        logFileAsked = 0;
        relay = std::make_unique<LogRelay>(LogRelay::Environment{tunnels, systemExtension,
                                                                 [] { return std::optional<QString>(kConfiguration); },
                                                                 [this] {
                                                                     ++logFileAsked;
                                                                     return std::optional<QString>(logPath());
                                                                 }});
    }

    QString logPath() const { return dir.path() + QStringLiteral("/debug.log"); }
    QString logText() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    VirtualClock clock;
    QTemporaryDir dir;
    std::shared_ptr<test::FakeTunnelService> tunnels = std::make_shared<test::FakeTunnelService>();
    std::unique_ptr<LogRelay> relay;
    int logFileAsked = 0;
};

// A reply that is not whole leaves the relay where it was, and the next pull asks from there.
TEST_F(LogRelayTest, ForwardsWellFormedRepliesOnlyAndKeepsItsPlaceOtherwise)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> reply; // none: the provider gives no answer
        bool unsendable;                 // the message cannot be sent
        std::int64_t positionAfter;
        QString textAfter;
    };
    const QString first = QStringLiteral("a\nb\n");
    const std::vector<Case> cases{
        {"new lines", QByteArray(R"({"next": 6, "lines": ["c", "d"]})"), false, 6, first + QStringLiteral("c\nd\n")},
        {"no new lines", QByteArray(R"({"next": 6, "lines": []})"), false, 6, first},
        {"not JSON", QByteArray("{\"next\": 6,"), false, 5, first},
        {"a list", QByteArray(R"([6, ["c"]])"), false, 5, first},
        {"no next", QByteArray(R"({"lines": ["c"]})"), false, 5, first},
        {"next as text", QByteArray(R"({"next": "6", "lines": ["c"]})"), false, 5, first},
        {"next not whole", QByteArray(R"({"next": 6.5, "lines": ["c"]})"), false, 5, first},
        {"no lines", QByteArray(R"({"next": 6})"), false, 5, first},
        {"lines not a list", QByteArray(R"({"next": 6, "lines": "c"})"), false, 5, first},
        {"a line that is not text", QByteArray(R"({"next": 6, "lines": ["c", 7]})"), false, 5, first},
        {"no answer", std::nullopt, false, 5, first},
        {"cannot be sent", std::nullopt, true, 5, first},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tunnels = std::make_shared<test::FakeTunnelService>();
        tunnels->providerReply = replies({{"log:0", R"({"next": 5, "lines": ["a", "b"]})"}}, R"({"next": 5, "lines": []})");
        make(true);
        relay->update(netext::Connecting);
        ASSERT_EQ(relay->position(), 5);
        ASSERT_EQ(logText(), first);

        if (c.unsendable)
            tunnels->providerReply = nullptr;
        else
            tunnels->providerReply = [reply = c.reply](const QByteArray &) { return reply; };
        clock.advance(BridgeTimings::logRelayInterval);
        EXPECT_EQ(tunnels->messages.back(), QByteArray("log:5"));
        EXPECT_EQ(relay->position(), c.positionAfter);
        EXPECT_EQ(logText(), c.textAfter);

        // The next tick pulls again, from where the last whole reply ended.
        tunnels->providerReply = replies({}, R"({"next": 9, "lines": ["z"]})");
        clock.advance(BridgeTimings::logRelayInterval);
        EXPECT_EQ(tunnels->messages,
                  (std::vector<QByteArray>{"log:0", "log:5", "log:" + QByteArray::number(qint64(c.positionAfter))}));
        EXPECT_EQ(relay->position(), 9);
        EXPECT_EQ(logText(), c.textAfter + QStringLiteral("z\n"));
    }
}

// A slow provider is asked once at a time: ticks while a pull runs are skipped, and each pull
// starts where the previous reply ended, so the lines land once and in order.
TEST_F(LogRelayTest, OnePullAtATimeEachFromWhereTheLastEnded)
{
    tunnels->replyDelay = Millis(2500);
    tunnels->providerReply =
        replies({{"log:0", R"({"next": 2, "lines": ["one", "two"]})"}, {"log:2", R"({"next": 3, "lines": ["three"]})"}},
                R"({"next": 3, "lines": []})");
    make(true);
    relay->update(netext::Connecting);
    relay->update(netext::Connected);
    clock.advance(Millis(2000));
    EXPECT_EQ(tunnels->messages, std::vector<QByteArray>{"log:0"});
    EXPECT_EQ(logText(), QString());
    clock.advance(Millis(500));
    EXPECT_EQ(logText(), QStringLiteral("one\ntwo\n"));
    clock.advance(Millis(500)); // the tick at 3 s
    EXPECT_EQ(tunnels->messages, (std::vector<QByteArray>{"log:0", "log:2"}));
    clock.advance(Millis(2500));
    EXPECT_EQ(relay->position(), 3);
    EXPECT_EQ(logText(), QStringLiteral("one\ntwo\nthree\n"));
    EXPECT_EQ(tunnels->messages.size(), 2u);

    relay->update(netext::Disconnected); // the last pull of the session
    EXPECT_FALSE(relay->isRunning());
    EXPECT_EQ(tunnels->messages, (std::vector<QByteArray>{"log:0", "log:2", "log:3"}));
    clock.advance(Millis(2500));
    EXPECT_EQ(logText(), QStringLiteral("one\ntwo\nthree\n"));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A stop is asked for the provider's last lines at once, not at the next tick, and again while
// lines still come; a pull in flight as the stop begins is followed by one as soon as it lands.
TEST_F(LogRelayTest, TheStopPullsAtOnceUntilTheLastLine)
{
    for (const Millis delay : {Millis(0), Millis(300)}) {
        SCOPED_TRACE(delay.count());
        tunnels = std::make_shared<test::FakeTunnelService>();
        tunnels->replyDelay = delay;
        tunnels->providerReply = replies(
            {{"log:0", R"({"next": 2, "lines": ["a", "b"]})"}, {"log:2", R"({"next": 4, "lines": ["stopping", "exiting"]})"}},
            R"({"next": 4, "lines": []})");
        make(true);
        relay->update(netext::Connected);
        relay->update(netext::Disconnecting);
        clock.advance(delay);
        clock.advance(delay);
        clock.advance(delay);
        EXPECT_EQ(tunnels->messages, (std::vector<QByteArray>{"log:0", "log:2", "log:4"}));
        EXPECT_EQ(logText(), QStringLiteral("a\nb\nstopping\nexiting\n"));
        EXPECT_LT(3 * delay, BridgeTimings::logRelayInterval);
    }
}

// What each status does: pulls while a system extension's session runs, a last pull when it
// ends, a new session from its provider's first line, and the reason for the end once a session.
TEST_F(LogRelayTest, FollowsTheSessions)
{
    struct Case {
        const char *name;
        bool systemExtension;
        std::vector<int> statuses;
        std::vector<QByteArray> messages;
        int stoppedLines;
        bool runningAfter;
    };
    using namespace netext;
    const std::vector<Case> cases{
        {"a session ends", true, {Connecting, Connected, Disconnecting, Disconnected}, {"log:0", "log:2", "log:2"}, 1, false},
        {"the same provider comes back", true, {Connected, Invalid, Connected}, {"log:0", "log:2", "log:2"}, 0, true},
        {"a new session starts over", true, {Connecting, Disconnected, Connecting}, {"log:0", "log:2", "log:0"}, 1, true},
        {"a new session first seen up", true, {Connected, Disconnected, Connected}, {"log:0", "log:2", "log:0"}, 1, true},
        {"reasserting counts as up", true, {Reasserting, Disconnected}, {"log:0", "log:2"}, 1, false},
        {"never up", true, {Disconnected, Invalid, Disconnected}, {}, 0, false},
        {"app extension", false, {Connecting, Connected, Disconnected, Disconnected}, {}, 1, false},
        {"app extension never up", false, {Invalid, Disconnected}, {}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tunnels = std::make_shared<test::FakeTunnelService>();
        tunnels->providerReply = replies({{"log:0", R"({"next": 2, "lines": ["a", "b"]})"}}, R"({"next": 2, "lines": []})");
        tunnels->lastDisconnectError = netext::NetextError(QStringLiteral("x"), 1, QStringLiteral("provider gone"));
        make(c.systemExtension);
        for (const int status : c.statuses)
            relay->update(status);
        EXPECT_EQ(tunnels->messages, c.messages);
        EXPECT_EQ(logText().count(kStopped), c.stoppedLines);
        EXPECT_EQ(relay->isRunning(), c.runningAfter);
        if (!c.systemExtension) {
            EXPECT_FALSE(logText().contains(QStringLiteral("a\nb\n")));
        }
    }
}

// Work in flight when the relay stops still lands in order; once the relay is gone, nothing does.
TEST_F(LogRelayTest, InFlightWorkLandsOnlyWhileTheRelayIsThere)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "gone");
        tunnels = std::make_shared<test::FakeTunnelService>();
        tunnels->replyDelay = Millis(1000);
        tunnels->providerReply = replies({{"log:0", R"({"next": 2, "lines": ["a", "b"]})"}}, R"({"next": 2, "lines": []})");
        tunnels->lastDisconnectError = netext::NetextError(QStringLiteral("x"), 1, QStringLiteral("provider gone"));
        make(true);
        relay->update(netext::Connecting);
        relay->update(netext::Disconnected); // the last pull is skipped: one is still running
        EXPECT_EQ(tunnels->messages, std::vector<QByteArray>{"log:0"});
        EXPECT_FALSE(relay->isRunning());
        if (!keep)
            relay.reset();
        clock.advance(Millis(1000));
        EXPECT_EQ(clock.pendingTimers(), 0u);
        if (keep) {
            const QStringList lines = logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 3);
            EXPECT_EQ(lines.mid(0, 2), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
            EXPECT_TRUE(lines[2].endsWith(kStopped.mid(1))) << lines[2].toStdString();
        } else {
            EXPECT_FALSE(QFile::exists(logPath()));
            EXPECT_EQ(logFileAsked, 0);
        }
    }
}

} // namespace
} // namespace tv
