// The core channel client against a stand-in host: answers, fallbacks, the configuration
// hand-over, and the status subscription with its retries.
#include <functional>
#include <vector>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "testkit/fake_host.h"
#include "connection/channel/qev_channel.h"
#include "core/clock.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

const QString kCore = QevChannel::coreChannelName;
const QString kStatus = QevChannel::statusChannelName;

// Handling one event can post the next, so a single pass is not enough. It never waits: work that
// needs more than 20 passes, or real time, is not finished when this returns.
void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class QevChannelTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override
    {
        // The channel goes first and the queue is drained while the virtual clock is still
        // installed, so nothing left over runs against a clock that has been taken away.
        channel.reset();
        drain();
        Clock::setInstance(nullptr);
    }
    QevChannel &make()
    {
        channel = std::make_unique<QevChannel>();
        // Connected right after construction and before any drain, so the first word cannot be
        // missed. The connection ends with its channel, so a replaced channel adds nothing more to
        // words.
        QObject::connect(channel.get(), &QevChannel::statusChanged, [this](const QString &word) { words.push_back(word); });
        return *channel;
    }
    // Lets pending re-subscriptions run, each delay in turn.
    void advanceRetries(int times)
    {
        // The drain comes before the advance because a refused subscription sets its timer only
        // once the refusal has arrived; without it the clock would move with no timer to fire. The
        // last drain delivers the answer to the final try.
        for (int i = 0; i < times; ++i) {
            drain();
            clock.advance(QevChannel::Timings{}.resubscribeDelay);
        }
        drain();
    }

    VirtualClock clock;
    test::FakeHost host;
    std::unique_ptr<QevChannel> channel;
    std::vector<QString> words;
};

// How the host treats one method.
struct HostSide {
    // Fail answers with an error, while Missing leaves the method without a handler, as on a host
    // that does not know it. The client must fall back in both cases.
    enum Kind { Answer, Fail, Missing };
    // A constructor, not an aggregate: GCC 12 takes the JSON member of aggregate table entries for
    // "maybe uninitialized".
    HostSide(Kind k, Json v = nullptr) : kind(k), value(std::move(v)) {}
    Kind kind;
    Json value;
};

struct CallCase {
    const char *name;
    QString method;
    HostSide host;
    Json expected; // the client's result: text, boolean, or null for none
};

// Brings the differing results into one JSON type so that a single table can hold them; an empty
// optional becomes null.
Json runCall(QevChannel &c, const QString &method)
{
    using test::awaitTask;
    auto text = [](const std::optional<QString> &t) { return t ? Json(t->toStdString()) : Json(); };
    if (method == u"getQevStatus")
        return awaitTask(c.getQevStatus()).toStdString();
    if (method == u"getDistributionChannel")
        return awaitTask(c.getDistributionChannel()).toStdString();
    if (method == u"stopQev")
        return awaitTask(c.stopQev());
    if (method == u"checkQevPermission")
        return awaitTask(c.checkQevPermission());
    if (method == u"requestQevPermission")
        return awaitTask(c.requestQevPermission());
    if (method == u"getRuleSetDir")
        return text(awaitTask(c.getRuleSetDir()));
    if (method == u"getLogFilePath")
        return text(awaitTask(c.getLogFilePath()));
    // An unknown name has to fail here, because the null returned next would match any row that
    // expects no result.
    ADD_FAILURE() << "no such call";
    return nullptr;
}

TEST_F(QevChannelTest, CallsGiveTheHostsAnswerOrTheirFallback)
{
    // The fallbacks are STOPPED for the status, appstore for the distribution channel, false for
    // yes-or-no calls and no value for paths. An answer of the wrong type counts as no answer: the
    // number 3 gives STOPPED, and the text "yes" gives false. Text of the right type is not
    // checked or normalised, so DIRECT stays in capitals.
    const CallCase cases[] = {
        {"status", "getQevStatus", {HostSide::Answer, "STARTED"}, "STARTED"},
        {"status null", "getQevStatus", {HostSide::Answer, nullptr}, "STOPPED"},
        {"status error", "getQevStatus", {HostSide::Fail}, "STOPPED"},
        {"status missing", "getQevStatus", {HostSide::Missing}, "STOPPED"},
        {"status wrong kind", "getQevStatus", {HostSide::Answer, 3}, "STOPPED"},
        {"direct", "getDistributionChannel", {HostSide::Answer, "direct"}, "direct"},
        {"passed on as is", "getDistributionChannel", {HostSide::Answer, "DIRECT"}, "DIRECT"},
        {"channel missing", "getDistributionChannel", {HostSide::Missing}, "appstore"},
        {"channel null", "getDistributionChannel", {HostSide::Answer, nullptr}, "appstore"},
        {"stop", "stopQev", {HostSide::Answer, true}, true},
        {"stop refused", "stopQev", {HostSide::Fail}, false},
        {"stop odd answer", "stopQev", {HostSide::Answer, "yes"}, false},
        {"permission", "checkQevPermission", {HostSide::Answer, true}, true},
        {"permission missing", "requestQevPermission", {HostSide::Missing}, false},
        {"log path", "getLogFilePath", {HostSide::Answer, "/g/debug.log"}, "/g/debug.log"},
        {"log path error", "getLogFilePath", {HostSide::Fail}, nullptr},
        {"rules null", "getRuleSetDir", {HostSide::Answer, nullptr}, nullptr},
    };
    QevChannel &c = make();
    for (const CallCase &t : cases) {
        SCOPED_TRACE(t.name);
        // Rows share methods, so an earlier row's handler must go first; otherwise "status
        // missing" would get the answer left by the row before it.
        host.forget(kCore, t.method);
        host.answer(kCore, QStringLiteral("unrelated"), true); // keeps the channel served
        if (t.host.kind == HostSide::Answer)
            host.answer(kCore, t.method, t.host.value);
        else if (t.host.kind == HostSide::Fail)
            host.fail(kCore, t.method, QStringLiteral("START_ERROR"), QStringLiteral("no"));
        EXPECT_EQ(runCall(c, t.method), t.expected);
    }
}

TEST_F(QevChannelTest, StartHandsThePlainConfigurationTextToTheHost)
{
    // The name holds a letter outside ASCII, so the comparison at the host also shows that the
    // text survives decoding as UTF-8.
    const QByteArray config = R"({"outbounds":[{"tag":"Proxy","name":"Zoë"}]})";
    // The last three rows have a host that would agree, so their false can only come from the
    // client, which must refuse the text before any call is made. The last one is valid base64
    // whose bytes are not valid UTF-8.
    struct Case {
        const char *name;
        QString encoded;
        bool hostAnswer;
        bool expected;
        bool reachesHost;
    } cases[] = {
        {"base64 of JSON", QString::fromLatin1(config.toBase64()), true, true, true},
        {"host refuses", QString::fromLatin1(config.toBase64()), false, false, true},
        {"not base64", QStringLiteral("{not base64}"), true, false, false},
        {"padding inside", QStringLiteral("eyJh=IjE"), true, false, false},
        {"not UTF-8", QString::fromLatin1(QByteArray("\xff\xfe{}").toBase64()), true, false, false},
    };
    QevChannel &c = make();
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        host.clearCalls();
        if (t.hostAnswer)
            host.answer(kCore, QStringLiteral("startQev"), true);
        else
            host.fail(kCore, QStringLiteral("startQev"), QStringLiteral("START_ERROR"), QStringLiteral("denied"));
        EXPECT_EQ(test::awaitTask(c.startQev(t.encoded)), t.expected);
        const auto calls = host.calls(kCore, QStringLiteral("startQev"));
        ASSERT_EQ(calls.size(), t.reachesHost ? 1 : 0);
        if (t.reachesHost) {
            EXPECT_EQ(calls[0].arguments, (Json{{"config", config.toStdString()}}));
        }
    }
}

TEST_F(QevChannelTest, SelectOutboundNamesTheSplitGroupAndIsFalseWithoutAHandler)
{
    QevChannel &c = make();
    host.answer(kCore, QStringLiteral("getQevStatus"), "STOPPED"); // the host serves the channel, not this method
    EXPECT_FALSE(test::awaitTask(c.selectOutbound(QStringLiteral("Proxy"))));

    host.answer(kCore, QStringLiteral("selectOutbound"), true);
    EXPECT_TRUE(test::awaitTask(c.selectOutbound(QStringLiteral("direct-out"))));
    // The caller names only the outbound; the client adds the group. The latest call is taken, so
    // it does not matter whether the earlier unanswered one was recorded too.
    EXPECT_EQ(host.calls(kCore, QStringLiteral("selectOutbound")).back().arguments,
              (Json{{"groupTag", "DomesticSplit"}, {"outboundTag", "direct-out"}}));
}

TEST_F(QevChannelTest, RuleSetDirectoryIsAskedOnceAndItsFirstAnswerKept)
{
    // The second round starts with a null answer, which must be kept like a path: "the host has
    // none" is not the same as "not asked yet".
    for (const Json &first : {Json("/g/rules"), Json()}) {
        SCOPED_TRACE(first.dump());
        host.clearCalls();
        // The kept answer belongs to the channel object, so each round needs a new one.
        QevChannel &c = make();
        host.answer(kCore, QStringLiteral("getRuleSetDir"), first);
        const std::optional<QString> expected =
            first.is_null() ? std::nullopt : std::optional<QString>(QStringLiteral("/g/rules"));
        // QCoro tasks start when they are called, so both requests are under way before either is
        // awaited and have to share one host call.
        auto one = c.ruleSetDirectory();
        auto two = c.ruleSetDirectory(); // while the first is still on its way
        EXPECT_EQ(test::awaitTask(std::move(one)), expected);
        EXPECT_EQ(test::awaitTask(std::move(two)), expected);
        host.answer(kCore, QStringLiteral("getRuleSetDir"), "/late/rules");
        EXPECT_EQ(test::awaitTask(c.ruleSetDirectory()), expected);
        // Three requests, one call: the later answer /late/rules is never asked for.
        EXPECT_EQ(host.callCount(kCore, QStringLiteral("getRuleSetDir")), 1);
    }
}

TEST_F(QevChannelTest, OnlyStatusEventsReachTheBroadcast)
{
    host.serveEvents(kStatus);
    make();
    std::vector<QString> second;
    QObject::connect(channel.get(), &QevChannel::statusChanged, [&](const QString &w) { second.push_back(w); });
    drain();
    ASSERT_TRUE(host.isListening(kStatus));
    // Of these six events only the first and the last pass. The others have another type, no
    // envelope, a number as data, or no type. The word itself is not checked, so UNKNOWN goes
    // through as it is.
    for (const Json &event :
         {Json{{"type", "status"}, {"data", "STARTING"}}, Json{{"type", "log"}, {"data", "x"}}, Json("STARTED"),
          Json{{"type", "status"}, {"data", 5}}, Json{{"data", "STOPPED"}}, Json{{"type", "status"}, {"data", "UNKNOWN"}}})
        host.pushEvent(kStatus, event);
    host.pushError(kStatus, QStringLiteral("BOOM")); // an error event changes nothing
    host.pushEvent(kStatus, Json{{"type", "status"}, {"data", "STARTED"}});
    drain();
    const std::vector<QString> expected = {"STARTING", "UNKNOWN", "STARTED"};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(second, expected) << "every listener gets every word";

    channel->closeStatusStream();
    host.pushEvent(kStatus, Json{{"type", "status"}, {"data", "STOPPED"}});
    drain();
    EXPECT_EQ(words.size(), expected.size()) << "nothing after closing";
}

TEST_F(QevChannelTest, LateStatusHandlerIsFoundByResubscribing)
{
    make();
    // No handler is served yet, so each of the three rounds ends in one more try. The fourth,
    // after the host begins to serve, succeeds.
    advanceRetries(3);
    EXPECT_EQ(channel->resubscribeCount(), 3);
    host.serveEvents(kStatus);
    advanceRetries(1);
    ASSERT_TRUE(host.isListening(kStatus));
    host.pushEvent(kStatus, Json{{"type", "status"}, {"data", "STARTED"}});
    drain();
    EXPECT_EQ(words, std::vector<QString>{"STARTED"});
    EXPECT_EQ(clock.pendingTimers(), 0u) << "no further retries once listening";
}

TEST_F(QevChannelTest, ResubscribingStopsAfterTenTriesAndOtherRefusalsAreNotRetried)
{
    make();
    // Fifteen rounds are more than the limit, so the count of 10 shows that the channel stopped by
    // itself and not for lack of time.
    advanceRetries(15);
    EXPECT_EQ(channel->resubscribeCount(), 10);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    host.serveEvents(kStatus);
    drain();
    EXPECT_FALSE(host.isListening(kStatus)) << "stays silent after the last try";

    channel.reset();
    // BUSY means that a handler exists but refuses, unlike a handler that is not there yet. Trying
    // again is kept for the second case, so no timer is set.
    host.refuseListen(kStatus, QStringLiteral("BUSY"));
    make();
    advanceRetries(3);
    EXPECT_EQ(channel->resubscribeCount(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(QevChannelTest, ProcessWideInstanceSubscribesOnFirstUse)
{
    host.serveEvents(kStatus);
    QevChannel &one = QevChannel::instance();
    EXPECT_EQ(&one, &QevChannel::instance());
    drain();
    EXPECT_TRUE(host.isListening(kStatus));
    // The shared instance is not the fixture's channel, so TearDown would not release it.
    // Resetting it here ends its subscription, seen as one cancel at the host, before this test's
    // host and clock are gone.
    QevChannel::resetInstance();
    drain();
    EXPECT_EQ(host.cancelCount(kStatus), 1);
}

} // namespace
} // namespace tv
