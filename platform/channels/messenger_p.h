#pragma once
// Internals of the messenger shared by its channel classes.
#include <map>

#include <QHash>
#include <QPointer>

#include "channels/event_stream.h"
#include "channels/messenger.h"

namespace tv {

// One message from a host's sink (or the messenger itself) to an App stream.
struct StreamMessage {
    enum class Kind { Event, Error, End, ListenFailed };
    Kind kind = Kind::Event;
    Json event;
    ChannelError error;
};

struct EventSink::Target {
    std::weak_ptr<Messenger::Impl> messenger;
    QString channel;
    quint64 subscription = 0;
};

struct Messenger::Impl : std::enable_shared_from_this<Messenger::Impl> {
    struct Subscription {
        QString channel;
        Json arguments;
        QPointer<EventStream> stream;
    };

    QHash<QString, CallHandler> callHandlers;
    QHash<QString, StreamHandler> streamHandlers;
    std::map<quint64, Subscription> subscriptions; // App side: streams still listening
    QHash<QString, quint64> served;                // host side: the one stream each channel serves

    // Runs `fn` on the event loop of the application, later.
    static void post(std::function<void()> fn);

    quint64 listen(const QString &channel, Json arguments, EventStream *stream);
    void cancel(quint64 id);
    void deliverListen(quint64 id);
    void deliverCancel(quint64 id, const QString &channel, const Json &arguments);
    bool isServed(const QString &channel, quint64 id) const;
    void sinkSend(const QString &channel, quint64 id, StreamMessage message);
    void queueToStream(quint64 id, StreamMessage message);
    void deliverToStream(quint64 id, const StreamMessage &message);
};

} // namespace tv
