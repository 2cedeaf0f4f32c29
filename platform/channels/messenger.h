#pragma once
// The process-wide registry that connects the App's channels to the host's handlers by channel
// name. Calls, answers and events are always queued on the event loop: a caller never runs
// inside a handler and a handler never runs inside its caller. Used from the main thread only.
#include <functional>
#include <memory>

#include <QString>

#include "channels/event_sink.h"
#include "channels/method_call.h"

namespace tv {

class EventStream;

class Messenger {
public:
    using CallHandler = std::function<void(const MethodCall &call, MethodResult result)>;

    Messenger();
    ~Messenger();
    Messenger(const Messenger &) = delete;
    Messenger &operator=(const Messenger &) = delete;

    static Messenger &instance();

    // Forgets every handler and stream (tests, between cases). Calls still on their way are
    // answered as missing; events still on their way are dropped.
    void reset();

    // Host side. An empty handler removes the channel's handler.
    void setCallHandler(const QString &channel, CallHandler handler);
    bool hasCallHandler(const QString &channel) const;
    void setStreamHandler(const QString &channel, StreamHandler handler);
    bool hasStreamHandler(const QString &channel) const;

    // App side: queues `call` for the handler found when it is delivered; `onAnswer` runs later,
    // on the event loop, exactly once (NotImplemented when there is no handler).
    void send(const QString &channel, MethodCall call, std::function<void(MethodAnswer)> onAnswer);

    // App side of an event channel: registers `stream` and queues its listen. Returns the
    // subscription id.
    quint64 listen(const QString &channel, Json arguments, EventStream *stream);
    // Stops delivery to the subscription at once and queues the host's onCancel.
    void cancel(quint64 subscription);

    struct Impl;

    std::shared_ptr<Impl> impl() const { return d; }

private:
    std::shared_ptr<Impl> d;
};

} // namespace tv
