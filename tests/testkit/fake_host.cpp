/*
 * Plays the host side of method and event channels by registering handlers on a messenger and
 * keeping all answers, recorded calls and stream sinks in one shared state. The answer, fail and
 * compute forms all go through handle, which stores the handler and makes sure the channel is
 * served. A call is recorded first and then passed to the handler stored for its method. For
 * events, a listen stores the sink that the push methods later write to, and a cancel drops it.
 */
#include "testkit/fake_host.h"

#include <QHash>
#include <QSet>

#include "channels/event_channel.h"
#include "channels/method_channel.h"

namespace tv::test {

// Held by a shared_ptr so that the registered lambdas can keep weak references: a lambda that runs
// after the host is gone finds no state instead of a dangling pointer.
struct FakeHost::State {
    QHash<QString, QHash<QString, Handler>> methods;
    QList<QPair<QString, MethodCall>> calls;
    QSet<QString> callChannels;

    struct Events {
        EventSink sink;
        int listens = 0;
        int cancels = 0;
        Json lastArguments;
        // While set, each listen is answered with this error and its sink is not kept.
        std::optional<ChannelError> refusal;
    };
    QHash<QString, Events> events;
};

FakeHost::FakeHost(Messenger &messenger) : m_messenger(messenger), d(std::make_shared<State>()) {}

FakeHost::~FakeHost()
{
    for (const QString &channel : std::as_const(d->callChannels))
        m_messenger.setCallHandler(channel, {});
    for (auto it = d->events.cbegin(); it != d->events.cend(); ++it)
        m_messenger.setStreamHandler(it.key(), {});
}

void FakeHost::serveCalls(const QString &channel)
{
    // Registers again if the messenger has lost the handler in the meantime, even though the
    // channel is still listed here.
    if (d->callChannels.contains(channel) && m_messenger.hasCallHandler(channel))
        return;
    d->callChannels.insert(channel);
    std::weak_ptr<State> weak = d;
    MethodChannel(channel, m_messenger).setMethodCallHandler([weak, channel](const MethodCall &call, MethodResult result) {
        // The locked pointer also keeps the state alive until the handler returns, even if the
        // host is destroyed during the call.
        const auto state = weak.lock();
        if (!state) {
            result.notImplemented();
            return;
        }
        // Recorded before the lookup, so calls to unknown methods count too, and a handler that
        // reads the calls sees its own.
        state->calls.append({channel, call});
        // The handler is copied out of the map, so it may replace or forget its own entry while it
        // runs.
        const Handler handler = state->methods.value(channel).value(call.method);
        if (handler)
            handler(call, result);
        else
            result.notImplemented();
    });
}

void FakeHost::handle(const QString &channel, const QString &method, Handler handler)
{
    // A second registration for the same method replaces the first. It is stored before the
    // channel is served, so no call can arrive in between and find it missing.
    d->methods[channel].insert(method, std::move(handler));
    serveCalls(channel);
}

void FakeHost::answer(const QString &channel, const QString &method, Json value)
{
    handle(channel, method, [value](const MethodCall &, MethodResult result) { result.success(value); });
}

void FakeHost::fail(const QString &channel, const QString &method, QString code, QString message, Json details)
{
    handle(channel, method,
           [code, message, details](const MethodCall &, MethodResult result) { result.error(code, message, details); });
}

void FakeHost::compute(const QString &channel, const QString &method, std::function<Json(const Json &)> fn)
{
    handle(channel, method, [fn](const MethodCall &call, MethodResult result) { result.success(fn(call.arguments)); });
}

// The channel stays served: later calls to this method are still recorded, but answered as not
// implemented.
void FakeHost::forget(const QString &channel, const QString &method) { d->methods[channel].remove(method); }

void FakeHost::removeChannel(const QString &channel)
{
    // Calls already recorded are kept. A later handle on this channel starts with no methods and
    // serves it anew.
    d->methods.remove(channel);
    d->callChannels.remove(channel);
    m_messenger.setCallHandler(channel, {});
}

QList<MethodCall> FakeHost::calls(const QString &channel) const
{
    QList<MethodCall> out;
    for (const auto &entry : std::as_const(d->calls))
        if (entry.first == channel)
            out.append(entry.second);
    return out;
}

QList<MethodCall> FakeHost::calls(const QString &channel, const QString &method) const
{
    QList<MethodCall> out;
    for (const auto &entry : std::as_const(d->calls))
        if (entry.first == channel && entry.second.method == method)
            out.append(entry.second);
    return out;
}

int FakeHost::callCount(const QString &channel, const QString &method) const { return int(calls(channel, method).size()); }

void FakeHost::clearCalls() { d->calls.clear(); }

void FakeHost::serveEvents(const QString &channel)
{
    // Creates the entry if there is none, so the destructor finds the channel. An existing entry
    // keeps its counts, arguments and refusal.
    d->events[channel];
    std::weak_ptr<State> weak = d;
    StreamHandler handler;
    handler.onListen = [weak, channel](const Json &arguments, EventSink sink) -> std::optional<ChannelError> {
        const auto state = weak.lock();
        if (!state)
            return std::nullopt;
        auto &events = state->events[channel];
        // Counts and arguments are updated before the refusal check, so a test can also see the
        // listens that were refused.
        ++events.listens;
        events.lastArguments = arguments;
        if (events.refusal)
            return events.refusal;
        events.sink = std::move(sink);
        return std::nullopt;
    };
    handler.onCancel = [weak, channel](const Json &) -> std::optional<ChannelError> {
        if (const auto state = weak.lock()) {
            auto &events = state->events[channel];
            ++events.cancels;
            // Replacing the sink releases the cancelled stream; the entry itself stays, so the
            // counts survive to the next listen.
            events.sink = EventSink();
        }
        return std::nullopt;
    };
    EventChannel(channel, m_messenger).setStreamHandler(std::move(handler));
}

void FakeHost::refuseListen(const QString &channel, QString code, QString message)
{
    // Serving comes first because a refusal can only be given by a registered stream handler. A
    // stream that already listens keeps its sink; only later listens fail.
    if (!d->events.contains(channel))
        serveEvents(channel);
    d->events[channel].refusal = ChannelError::platform(std::move(code), std::move(message));
}

void FakeHost::stopServingEvents(const QString &channel)
{
    // The counts and last arguments go with the entry, so listenCount and cancelCount read 0
    // afterwards.
    d->events.remove(channel);
    m_messenger.setStreamHandler(channel, {});
}

bool FakeHost::isListening(const QString &channel) const
{
    const auto it = d->events.constFind(channel);
    return it != d->events.constEnd() && it->sink.isActive();
}

// An unknown channel yields a default entry, hence 0, and the const lookup does not add it to the
// map.
int FakeHost::listenCount(const QString &channel) const { return d->events.value(channel).listens; }

int FakeHost::cancelCount(const QString &channel) const { return d->events.value(channel).cancels; }

Json FakeHost::lastListenArguments(const QString &channel) const { return d->events.value(channel).lastArguments; }

bool FakeHost::pushEvent(const QString &channel, Json event)
{
    // This check also guarantees that the entry exists, so the operator[] below cannot create an
    // empty one.
    if (!isListening(channel))
        return false;
    d->events[channel].sink.success(std::move(event));
    return true;
}

bool FakeHost::pushError(const QString &channel, QString code, QString message, Json details)
{
    if (!isListening(channel))
        return false;
    d->events[channel].sink.error(std::move(code), std::move(message), std::move(details));
    return true;
}

bool FakeHost::endStream(const QString &channel)
{
    if (!isListening(channel))
        return false;
    d->events[channel].sink.endOfStream();
    return true;
}

} // namespace tv::test
