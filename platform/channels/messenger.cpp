/*
 * Carries method calls, their answers and stream events between the App and its host by queueing
 * them on the application's event loop. A stream's listen is recorded in subscriptions at once and
 * reaches the host later, where served notes which subscription owns the channel. Sends from a
 * sink are checked against served, then queued and checked against subscriptions before a signal
 * is emitted. Queued work, sinks and streams hold the implementation weakly, so reset() cuts them
 * all off by replacing it.
 */
#include "channels/messenger.h"

#include <atomic>
#include <exception>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include "channels/messenger_p.h"
#include "foundation/log_categories.h"

namespace tv {

namespace {

// Ids stay unique across resets, so a sink of a forgotten stream never reaches a new one.
std::atomic<quint64> g_nextSubscription{1};

} // namespace

// Queued even when the caller is on the application's thread, so the caller finishes first; posts
// made from one thread run in the order they were made.
void Messenger::Impl::post(std::function<void()> fn)
{
    // Without an application (static destruction at exit) there is no loop left to deliver to.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Runs inside EventStream's constructor, so the stream must not be signalled yet. Queueing the
// delivery also lets the stream store its id, and its owner connect, before the host answers.
quint64 Messenger::Impl::listen(const QString &channel, Json arguments, EventStream *stream)
{
    const quint64 id = g_nextSubscription++;
    subscriptions[id] = Subscription{channel, std::move(arguments), stream};
    std::weak_ptr<Impl> weak = weak_from_this();
    post([weak, id] {
        if (const auto impl = weak.lock())
            impl->deliverListen(id);
    });
    return id;
}

void Messenger::Impl::cancel(quint64 id)
{
    const auto it = subscriptions.find(id);
    if (it == subscriptions.end())
        return;
    // Copied because the erase below destroys the originals. Erasing now rather than in the queued
    // step makes messages already on their way to the stream find no subscription and vanish.
    const QString channel = it->second.channel;
    const Json arguments = it->second.arguments;
    subscriptions.erase(it);
    std::weak_ptr<Impl> weak = weak_from_this();
    post([weak, id, channel, arguments] {
        if (const auto impl = weak.lock())
            impl->deliverCancel(id, channel, arguments);
    });
}

void Messenger::Impl::deliverListen(quint64 id)
{
    const auto it = subscriptions.find(id);
    if (it == subscriptions.end() || !it->second.stream)
        return; // cancelled before the host saw the listen
    const QString channel = it->second.channel;
    const Json arguments = it->second.arguments;
    // A copy: the handler may replace itself while it runs.
    const StreamHandler handler = streamHandlers.value(channel);
    // The subscription stays in place until the refusal is delivered, since deliverToStream needs
    // it to find the stream.
    if (!handler.onListen) {
        StreamMessage refusal{StreamMessage::Kind::ListenFailed, nullptr,
                              ChannelError::missingPlugin(QStringLiteral("listen"), channel)};
        queueToStream(id, std::move(refusal));
        return;
    }
    // The host serves one stream per channel: a newer listen takes the place of the older one.
    if (served.contains(channel)) {
        // Removed before onCancel runs, so the older sink is already inactive if the handler uses
        // it there.
        served.remove(channel);
        if (handler.onCancel)
            handler.onCancel(nullptr);
    }
    // Must come before onListen: events the handler sends from inside it would otherwise fail the
    // isServed check and be dropped.
    served.insert(channel, id);
    auto target = std::make_shared<EventSink::Target>();
    // Weak, so a sink the host keeps does not hold a replaced implementation alive.
    target->messenger = weak_from_this();
    target->channel = channel;
    target->subscription = id;
    std::optional<ChannelError> refused;
    try {
        refused = handler.onListen(arguments, EventSink(std::move(target)));
    } catch (const std::exception &e) {
        refused = ChannelError::platform(QStringLiteral("HANDLER_ERROR"), QString::fromUtf8(e.what()));
    }
    if (refused) {
        // The handler may have ended the stream itself before refusing, so the entry is removed
        // only if it is still this one's. Ids start at 1, so the 0 that value() gives for an
        // absent channel does not match.
        if (served.value(channel) == id)
            served.remove(channel);
        queueToStream(id, StreamMessage{StreamMessage::Kind::ListenFailed, nullptr, *refused});
    }
}

void Messenger::Impl::deliverCancel(quint64 id, const QString &channel, const Json &arguments)
{
    // Keeps onCancel from running twice for one stream. If stream 6 listens and stream 5 is then
    // cancelled, the listen has already called onCancel(null) for 5, and this call finds 6 served
    // and leaves it alone.
    if (!isServed(channel, id))
        return; // already replaced or ended by the host
    // Comes before the callback, so whatever the handler still sends from onCancel is dropped.
    served.remove(channel);
    const StreamHandler handler = streamHandlers.value(channel);
    if (handler.onCancel) {
        try {
            handler.onCancel(arguments);
        } catch (const std::exception &e) {
            qCWarning(lcPlatform).noquote() << "[EventChannel] onCancel of" << channel << "failed:" << e.what();
        }
    }
}

bool Messenger::Impl::isServed(const QString &channel, quint64 id) const
{
    const auto it = served.constFind(channel);
    return it != served.constEnd() && it.value() == id;
}

void Messenger::Impl::sinkSend(const QString &channel, quint64 id, StreamMessage message)
{
    if (!isServed(channel, id))
        return;
    // Closes the channel to later sends at once, while the subscription stays until End is
    // delivered, so events queued earlier still reach the stream first.
    if (message.kind == StreamMessage::Kind::End)
        served.remove(channel);
    queueToStream(id, std::move(message));
}

void Messenger::Impl::queueToStream(quint64 id, StreamMessage message)
{
    std::weak_ptr<Impl> weak = weak_from_this();
    post([weak, id, message = std::move(message)] {
        if (const auto impl = weak.lock())
            impl->deliverToStream(id, message);
    });
}

void Messenger::Impl::deliverToStream(quint64 id, const StreamMessage &message)
{
    const auto it = subscriptions.find(id);
    if (it == subscriptions.end())
        return; // cancelled meanwhile
    QPointer<EventStream> stream = it->second.stream;
    if (!stream) {
        subscriptions.erase(it);
        return;
    }
    // A slot may cancel or delete the stream, which erases the subscription, so neither the
    // iterator nor the stream may be used after an emit.
    switch (message.kind) {
    case StreamMessage::Kind::Event:
        emit stream->eventReceived(message.event);
        break;
    case StreamMessage::Kind::Error:
        emit stream->errorReceived(message.error);
        break;
    case StreamMessage::Kind::End:
        // The stream is retired before the signal goes out: its slots see isActive() as false, and
        // a cancel() or destruction from one of them returns early without posting a cancel to the
        // host.
        subscriptions.erase(it);
        stream->m_active = false;
        emit stream->ended();
        break;
    case StreamMessage::Kind::ListenFailed:
        subscriptions.erase(it);
        stream->m_active = false;
        emit stream->errorReceived(message.error);
        break;
    }
}

// ---- EventSink --------------------------------------------------------------------------------

namespace {

// A default-made sink has no target, and after a reset the messenger cannot be locked; the message
// is dropped in both cases.
void sendThrough(const std::shared_ptr<const EventSink::Target> &target, StreamMessage message)
{
    if (!target)
        return;
    if (const auto impl = target->messenger.lock())
        impl->sinkSend(target->channel, target->subscription, std::move(message));
}

} // namespace

void EventSink::success(Json event) const
{
    sendThrough(m_target, StreamMessage{StreamMessage::Kind::Event, std::move(event), {}});
}

void EventSink::error(QString code, QString message, Json details) const
{
    sendThrough(m_target,
                StreamMessage{StreamMessage::Kind::Error, nullptr,
                              ChannelError::platform(std::move(code), std::move(message), std::move(details))});
}

void EventSink::endOfStream() const { sendThrough(m_target, StreamMessage{StreamMessage::Kind::End, nullptr, {}}); }

bool EventSink::isActive() const
{
    if (!m_target)
        return false;
    const auto impl = m_target->messenger.lock();
    return impl && impl->isServed(m_target->channel, m_target->subscription);
}

// ---- Messenger --------------------------------------------------------------------------------

Messenger::Messenger() : d(std::make_shared<Impl>())
{
    // Lets these types travel as arguments of queued signal connections, which need them
    // registered with Qt.
    qRegisterMetaType<tv::Json>("tv::Json");
    qRegisterMetaType<tv::ChannelError>("tv::ChannelError");
}

Messenger::~Messenger() = default;

Messenger &Messenger::instance()
{
    static Messenger messenger;
    return messenger;
}

// Handlers, subscriptions and served entries go together, so the host must set its handlers again.
void Messenger::reset()
{
    // A fresh implementation: everything queued for the old one finds it gone.
    d = std::make_shared<Impl>();
}

void Messenger::setCallHandler(const QString &channel, CallHandler handler)
{
    if (handler)
        d->callHandlers.insert(channel, std::move(handler));
    else
        d->callHandlers.remove(channel);
}

bool Messenger::hasCallHandler(const QString &channel) const { return d->callHandlers.contains(channel); }

void Messenger::setStreamHandler(const QString &channel, StreamHandler handler)
{
    if (handler.onListen)
        d->streamHandlers.insert(channel, std::move(handler));
    else
        d->streamHandlers.remove(channel);
}

bool Messenger::hasStreamHandler(const QString &channel) const { return d->streamHandlers.contains(channel); }

// The handler is looked up when the call is delivered, not when it is sent, so one set in between
// still serves it. The call and its answer each take one pass through the queue.
void Messenger::send(const QString &channel, MethodCall call, std::function<void(MethodAnswer)> onAnswer)
{
    // The answer is queued as well, so the caller never resumes inside the handler.
    auto deliver = [onAnswer = std::move(onAnswer)](MethodAnswer answer) {
        Impl::post([onAnswer, answer = std::move(answer)] { onAnswer(answer); });
    };
    std::weak_ptr<Impl> weak = d;
    Impl::post([weak, channel, call = std::move(call), deliver] {
        const auto impl = weak.lock();
        // The copy lets a handler replace or remove itself while it runs. After a reset this is
        // empty, so a call still queued is answered as not implemented instead of leaving its
        // caller waiting.
        const CallHandler handler = impl ? impl->callHandlers.value(channel) : CallHandler();
        MethodResult result(channel, call.method, deliver);
        if (!handler) {
            result.notImplemented();
            return;
        }
        try {
            handler(call, result);
        } catch (const std::exception &e) {
            qCWarning(lcPlatform).noquote() << "[MethodChannel] handler of" << call.method << "on" << channel
                                            << "failed:" << e.what();
            // A handler can throw after it has answered; then the first answer stands and the
            // failure is only logged.
            if (!result.isAnswered())
                result.error(QStringLiteral("HANDLER_ERROR"), QString::fromUtf8(e.what()));
        }
    });
}

quint64 Messenger::listen(const QString &channel, Json arguments, EventStream *stream)
{
    return d->listen(channel, std::move(arguments), stream);
}

void Messenger::cancel(quint64 subscription) { d->cancel(subscription); }

} // namespace tv
