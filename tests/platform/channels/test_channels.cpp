// Method and event channels between App and host, in one process.
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

#include "channels/event_channel.h"
#include "testkit/fake_host.h"
#include "channels/method_channel.h"

namespace tv {
namespace {

// All tests here use these two names, and handlers are registered by name in the process-wide
// Messenger, so the fixtures clear it around each test to keep one test's handler from answering
// the next.
const QString kChannel = QStringLiteral("test.brenmoor/calls");
const QString kEvents = QStringLiteral("test.brenmoor/events");

// Runs queued deliveries until nothing is left.
void drain()
{
    // A delivery may queue another one, as a call queues its answer, so a single pass may not be
    // enough. The fixed count also means that a delivery which keeps queueing itself cannot hang
    // the test.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The outcome of a call: its value or the exception it ended with.
struct Outcome {
    // After capture() exactly one of the two fields is set: value if the task returned, error if
    // it threw.
    std::optional<Json> value;
    std::exception_ptr error;
};

// QCoro::waitFor never returns from a task that throws, so the failure is caught inside.
QCoro::Task<Outcome> capture(QCoro::Task<Json> &task)
{
    Outcome out;
    try {
        // The task is taken by reference, so the caller must keep it alive until this coroutine
        // has finished.
        out.value = co_await task;
    } catch (...) {
        // The exception pointer keeps the exception alive after the catch block, so errorAs() can
        // rethrow it later, and more than once for the same outcome.
        out.error = std::current_exception();
    }
    co_return out;
}

// Blocks until the call has ended while an event loop runs, which is what lets queued calls and
// answers be delivered. The wait is over before run() returns, so a temporary task passed in lives
// long enough.
Outcome run(QCoro::Task<Json> &&task) { return QCoro::waitFor(capture(task)); }

// Gives a copy of the stored exception if it is an E, and none if the call succeeded or failed
// with another type. Tests can therefore ask the same outcome for two types and show that it is
// one and not the other.
template <typename E>
std::optional<E> errorAs(const Outcome &o)
{
    if (!o.error)
        return std::nullopt;
    try {
        // An exception pointer does not reveal its type; rethrowing it and letting the catch
        // clauses choose is the way to find out.
        std::rethrow_exception(o.error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

class ChannelTest : public ::testing::Test {
protected:
    // Messenger is a single shared instance, so it is cleared before the test as well as after it.
    void SetUp() override { Messenger::instance().reset(); }
    void TearDown() override
    {
        // Draining comes before the reset so that what is still queued, such as the cancel sent by
        // a stream destroyed at the end of the test body, is delivered now. The fixture's members
        // still exist here, so handlers that write to them have a valid target.
        drain();
        Messenger::instance().reset();
    }
    MethodChannel channel{kChannel};
};

TEST_F(ChannelTest, CallAndAnswerAreQueuedNeverReentrant)
{
    // These three locals are captured by reference; they must stay in scope until the wait below
    // has let the handler run.
    bool handled = false;
    QCoro::Task<Json> *pending = nullptr;
    // Starts as true so that the check at the end passes only if the handler really ran and stored
    // false.
    bool readyInsideHandler = true;
    channel.setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
        handled = true;
        result.success(Json{{"echo", call.arguments}});
        // The answer must not resume the caller while the handler still runs.
        readyInsideHandler = pending && pending->isReady();
    });

    QCoro::Task<Json> task = channel.invokeMethod(QStringLiteral("ping"), Json{{"n", 1}});
    // The handler can see the task only from here on. Had it run inside invokeMethod, pending
    // would still be null, which is why handled is checked separately right after.
    pending = &task;
    EXPECT_FALSE(handled) << "the handler ran inside invokeMethod";
    EXPECT_FALSE(task.isReady());

    const Json value = QCoro::waitFor(task);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(readyInsideHandler);
    EXPECT_EQ(value, (Json{{"echo", {{"n", 1}}}}));
}

TEST_F(ChannelTest, ValuesAreCopiedBothWays)
{
    Json seenByHandler;
    Json answer = {{"list", {1, 2}}};
    channel.setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
        seenByHandler = call.arguments;
        result.success(answer);
        answer["list"].push_back(3); // after answering: the caller keeps what was sent
    });

    Json sent = {{"config", "a"}};
    QCoro::Task<Json> task = channel.invokeMethod(QStringLiteral("startQev"), sent);
    // The handler has not run yet at this point, so it would see this new text if invokeMethod had
    // kept a reference instead of a copy.
    sent["config"] = "changed after the call";
    const Outcome out = run(std::move(task));

    EXPECT_EQ(seenByHandler, (Json{{"config", "a"}}));
    ASSERT_TRUE(out.value);
    // The handler's own object holds 1, 2, 3 by now, while the caller must still get 1, 2.
    EXPECT_EQ(*out.value, (Json{{"list", {1, 2}}}));
}

TEST_F(ChannelTest, MissingHandlerAndNotImplementedAreMissingPlugin)
{
    const QString expected = QStringLiteral(
        "MissingPluginException(No implementation found for method selectOutbound on channel test.brenmoor/calls)");
    struct Case {
        const char *name;
        bool registerHandler;
    };
    // The order matters: the first case needs an empty channel, and the handler registered for the
    // second stays in place.
    for (const Case c : {Case{"no handler", false}, Case{"handler answers not implemented", true}}) {
        SCOPED_TRACE(c.name);
        if (c.registerHandler)
            channel.setMethodCallHandler([](const MethodCall &, MethodResult result) { result.notImplemented(); });
        const Outcome out = run(channel.invokeMethod(QStringLiteral("selectOutbound"), Json{{"groupTag", "x"}}));
        const auto missing = errorAs<MissingPluginException>(out);
        ASSERT_TRUE(missing);
        // Both cases must give the same text, letter for letter, with the method and channel
        // filled in.
        EXPECT_EQ(QString::fromUtf8(missing->what()), expected);
        EXPECT_FALSE(errorAs<PlatformException>(out)) << "a missing handler must not look like an error answer";
    }
}

TEST_F(ChannelTest, ErrorAnswerCarriesCodeMessageAndDetails)
{
    channel.setMethodCallHandler([](const MethodCall &, MethodResult result) {
        result.error(QStringLiteral("START_ERROR"), QStringLiteral("refused"), Json{{"reason", 7}});
    });
    const Outcome out = run(channel.invokeMethod(QStringLiteral("startQev")));
    const auto e = errorAs<PlatformException>(out);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), QStringLiteral("START_ERROR"));
    EXPECT_EQ(e->message(), QStringLiteral("refused"));
    EXPECT_EQ(e->details(), (Json{{"reason", 7}}));
    // The text joins code, message, details as compact JSON and a closing null.
    EXPECT_STREQ(e->what(), "PlatformException(START_ERROR, refused, {\"reason\":7}, null)");
    EXPECT_FALSE(errorAs<MissingPluginException>(out));
}

TEST_F(ChannelTest, AnswerLaterOnceAndDroppedResultDoesNotHang)
{
    // Keeping a copy of the result is how a host answers after its handler has returned.
    std::vector<MethodResult> held;
    channel.setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
        if (call.method == QStringLiteral("later"))
            held.push_back(result);
        // "drop" keeps nothing: the result dies with this call
    });

    // If dropping the last copy of a result did not answer the call, this wait would never end.
    const Outcome dropped = run(channel.invokeMethod(QStringLiteral("drop")));
    const auto e = errorAs<PlatformException>(dropped);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), QStringLiteral("UNANSWERED"));

    QCoro::Task<Json> later = channel.invokeMethod(QStringLiteral("later"));
    // Delivers the call to the handler, which stores the result without answering, so the task
    // must still be pending afterwards.
    drain();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(later.isReady());
    held[0].success(Json("first"));
    held[0].error(QStringLiteral("IGNORED")); // only the first answer counts
    const Outcome out = run(std::move(later));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, Json("first"));
}

TEST_F(ChannelTest, HandlerIsLookedUpWhenTheCallArrives)
{
    // The host may install its handler after the App sent its first call in the same turn.
    QCoro::Task<Json> early = channel.invokeMethod(QStringLiteral("getQevStatus"));
    // With a lookup at the time of invokeMethod, the call above would already have been settled as
    // a missing plugin.
    channel.setMethodCallHandler([](const MethodCall &, MethodResult result) { result.success(Json("STOPPED")); });
    const Outcome out = run(std::move(early));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(*out.value, Json("STOPPED"));
}

TEST_F(ChannelTest, PendingCallSurvivesChannelObjectAndReset)
{
    // The handler is set through one channel object and the call is made through another: they
    // meet by channel name, not by object.
    channel.setMethodCallHandler([](const MethodCall &, MethodResult result) { result.success(Json(true)); });
    auto shortLived = std::make_unique<MethodChannel>(kChannel);
    QCoro::Task<Json> survives = shortLived->invokeMethod(QStringLiteral("x"));
    // The channel object goes away while its call is still queued; neither the call nor its answer
    // may depend on it.
    shortLived.reset();
    const Outcome ok = run(std::move(survives));
    ASSERT_TRUE(ok.value);
    EXPECT_EQ(*ok.value, Json(true));

    // A reset before delivery answers the call as missing instead of leaving it waiting.
    QCoro::Task<Json> cut = channel.invokeMethod(QStringLiteral("x"));
    Messenger::instance().reset();
    EXPECT_TRUE(errorAs<MissingPluginException>(run(std::move(cut))));
}

// ---- event channels ---------------------------------------------------------------------------

struct Received {
    std::vector<Json> events;
    std::vector<ChannelError> errors;
    int ended = 0;

    // The connections capture this and have no context object to end them, so a Received must
    // outlive the stream. The tests declare it before the stream, and locals are destroyed in
    // reverse order.
    void attach(EventStream *stream)
    {
        QObject::connect(stream, &EventStream::eventReceived, [this](const Json &e) { events.push_back(e); });
        QObject::connect(stream, &EventStream::errorReceived, [this](const ChannelError &e) { errors.push_back(e); });
        QObject::connect(stream, &EventStream::ended, [this] { ++ended; });
    }
};

class EventChannelTest : public ChannelTest {
protected:
    EventChannel events{kEvents};
    std::vector<Json> listenArgs;
    std::vector<Json> cancelArgs;
    // The copy taken in onListen; tests push through it later, long after the listen handler has
    // returned.
    EventSink sink;

    // A host that remembers its sink and, like the status channel, sends the state at once.
    void serve()
    {
        StreamHandler handler;
        // Returning no error accepts the listener; returning a ChannelError refuses it. Because a
        // status is sent from inside the handler, each accepted stream starts with one event,
        // which the counts in the tests below include.
        handler.onListen = [this](const Json &args, EventSink s) -> std::optional<ChannelError> {
            listenArgs.push_back(args);
            sink = s;
            s.success(Json{{"type", "status"}, {"data", "STOPPED"}});
            return std::nullopt;
        };
        handler.onCancel = [this](const Json &args) -> std::optional<ChannelError> {
            cancelArgs.push_back(args);
            return std::nullopt;
        };
        events.setStreamHandler(handler);
    }
};

TEST_F(EventChannelTest, ListenEventsAndCancel)
{
    serve();
    Received got;
    auto stream = events.receiveBroadcastStream(Json{{"who", "app"}});
    // Attaching after the stream was created loses nothing, since the listen, and with it the
    // first event, is delivered only once the event loop runs.
    got.attach(stream.get());
    EXPECT_TRUE(listenArgs.empty()) << "listen must reach the host on the event loop, not at once";

    drain();
    ASSERT_EQ(listenArgs.size(), 1u);
    EXPECT_EQ(listenArgs[0], (Json{{"who", "app"}}));
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0]["data"], "STOPPED");

    Json pushed = {{"type", "status"}, {"data", "STARTING"}};
    sink.success(pushed);
    pushed["data"] = "mutated"; // the stream got a copy
    sink.success(Json{{"type", "status"}, {"data", "STARTED"}});
    EXPECT_EQ(got.events.size(), 1u) << "events are queued, not delivered inside the sink call";
    drain();
    ASSERT_EQ(got.events.size(), 3u);
    EXPECT_EQ(got.events[1]["data"], "STARTING");
    EXPECT_EQ(got.events[2]["data"], "STARTED");

    stream->cancel();
    // The stream is inactive at once, while the host hears of the cancel only when the event loop
    // runs.
    EXPECT_FALSE(stream->isActive());
    sink.success(Json("after cancel"));
    drain();
    EXPECT_EQ(got.events.size(), 3u);
    ASSERT_EQ(cancelArgs.size(), 1u);
    // An ordinary cancel hands the host the same arguments the stream listened with.
    EXPECT_EQ(cancelArgs[0], (Json{{"who", "app"}}));
    EXPECT_FALSE(sink.isActive());
}

TEST_F(EventChannelTest, RefusedListenReportsMissingPluginDistinctly)
{
    struct Case {
        const char *name;
        bool missing;
    };
    // The case without a handler has to come first, because the refusing handler stays registered.
    for (const Case c : {Case{"no stream handler", true}, Case{"handler refuses", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.missing) {
            StreamHandler refusing;
            refusing.onListen = [](const Json &, EventSink) -> std::optional<ChannelError> {
                return ChannelError::platform(QStringLiteral("BUSY"), QStringLiteral("not now"));
            };
            events.setStreamHandler(refusing);
        }
        Received got;
        auto stream = events.receiveBroadcastStream();
        got.attach(stream.get());
        drain();
        ASSERT_EQ(got.errors.size(), 1u);
        // Both failures arrive as an error on the stream, not as an exception, and this flag tells
        // them apart.
        EXPECT_EQ(got.errors[0].isMissingPlugin(), c.missing);
        EXPECT_FALSE(stream->isActive());
        if (c.missing)
            EXPECT_EQ(
                got.errors[0].text(),
                QStringLiteral("MissingPluginException(No implementation found for method listen on channel %1)").arg(kEvents));
        else
            EXPECT_EQ(got.errors[0].code(), QStringLiteral("BUSY"));
    }
}

TEST_F(EventChannelTest, NewerListenReplacesOlderStream)
{
    serve();
    Received first, second;
    auto a = events.receiveBroadcastStream(Json("a"));
    first.attach(a.get());
    drain();
    // The first stream is still listening here, so the host must be told to cancel before it gets
    // the second listen.
    auto b = events.receiveBroadcastStream(Json("b"));
    second.attach(b.get());
    drain();

    // The host was told the first one ended (null arguments), then served the second.
    ASSERT_EQ(cancelArgs.size(), 1u);
    EXPECT_TRUE(cancelArgs[0].is_null());
    sink.success(Json("only for b"));
    drain();
    // The first stream keeps just its opening status; the second has its own opening status and
    // the pushed event.
    EXPECT_EQ(first.events.size(), 1u);
    ASSERT_EQ(second.events.size(), 2u);
    EXPECT_EQ(second.events[1], Json("only for b"));

    // Cancelling the stale stream must not cancel the live one.
    a.reset();
    drain();
    EXPECT_EQ(cancelArgs.size(), 1u);
    EXPECT_TRUE(sink.isActive());
}

TEST_F(EventChannelTest, ErrorEventsKeepTheStreamEndOfStreamStopsIt)
{
    serve();
    Received got;
    auto stream = events.receiveBroadcastStream();
    got.attach(stream.get());
    drain();
    sink.error(QStringLiteral("GLITCH"), QStringLiteral("once"), Json{{"n", 1}});
    sink.success(Json("still here"));
    sink.endOfStream();
    sink.success(Json("after the end"));
    drain();

    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_FALSE(got.errors[0].isMissingPlugin());
    EXPECT_EQ(got.errors[0].details(), (Json{{"n", 1}}));
    // The opening status and the event after the error; the one sent after the end is dropped.
    ASSERT_EQ(got.events.size(), 2u);
    EXPECT_EQ(got.events[1], Json("still here"));
    EXPECT_EQ(got.ended, 1);
    EXPECT_FALSE(stream->isActive());
    stream.reset();
    drain();
    EXPECT_TRUE(cancelArgs.empty()) << "a stream the host ended is not cancelled again";
}

TEST_F(EventChannelTest, DestroyedStreamCancelsAndGetsNothingMore)
{
    serve();
    Received got;
    auto stream = events.receiveBroadcastStream();
    got.attach(stream.get());
    drain();
    sink.success(Json("queued before the stream went away"));
    stream.reset();
    drain();
    // Only the opening status arrived: an event already queued is dropped if its stream is
    // destroyed before delivery.
    EXPECT_EQ(got.events.size(), 1u);
    EXPECT_EQ(cancelArgs.size(), 1u);
}

// ---- the fake host ----------------------------------------------------------------------------

TEST_F(ChannelTest, FakeHostAnswersRecordsAndPushes)
{
    test::FakeHost host;
    host.answer(kChannel, QStringLiteral("getQevStatus"), Json("STARTED"));
    host.fail(kChannel, QStringLiteral("stopQev"), QStringLiteral("NO_MANAGER"), QStringLiteral("none"));
    host.compute(kChannel, QStringLiteral("startQev"), [](const Json &args) { return Json(args.contains("config")); });

    EXPECT_EQ(*run(channel.invokeMethod(QStringLiteral("getQevStatus"))).value, Json("STARTED"));
    EXPECT_EQ(*run(channel.invokeMethod(QStringLiteral("startQev"), Json{{"config", "{}"}})).value, Json(true));
    EXPECT_EQ(errorAs<PlatformException>(run(channel.invokeMethod(QStringLiteral("stopQev"))))->code(),
              QStringLiteral("NO_MANAGER"));
    EXPECT_TRUE(errorAs<MissingPluginException>(run(channel.invokeMethod(QStringLiteral("unknown")))));

    // Calls that failed or had no answer prepared are recorded too: two answered, one failed and
    // one unknown.
    ASSERT_EQ(host.calls(kChannel).size(), 4);
    ASSERT_EQ(host.callCount(kChannel, QStringLiteral("startQev")), 1);
    EXPECT_EQ(host.calls(kChannel, QStringLiteral("startQev"))[0].arguments, (Json{{"config", "{}"}}));

    host.serveEvents(kEvents);
    EXPECT_FALSE(host.pushEvent(kEvents, Json(1))) << "nobody listens yet";
    Received got;
    // The EventChannel is a temporary that is gone after this statement, yet the stream goes on
    // working.
    auto stream = EventChannel(kEvents).receiveBroadcastStream(Json("args"));
    got.attach(stream.get());
    drain();
    EXPECT_TRUE(host.isListening(kEvents));
    EXPECT_EQ(host.lastListenArguments(kEvents), Json("args"));
    EXPECT_TRUE(host.pushEvent(kEvents, Json{{"type", "status"}, {"data", "STARTED"}}));
    drain();
    ASSERT_EQ(got.events.size(), 1u);
    stream.reset();
    drain();
    EXPECT_EQ(host.cancelCount(kEvents), 1);
    EXPECT_FALSE(host.isListening(kEvents));

    // Removing the channel takes its prepared answers with it, so a method that worked above is
    // now missing.
    host.removeChannel(kChannel);
    EXPECT_TRUE(errorAs<MissingPluginException>(run(channel.invokeMethod(QStringLiteral("getQevStatus")))));
}

} // namespace
} // namespace tv
