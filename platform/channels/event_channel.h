#pragma once
// A named event channel: the host pushes events to the App's listening stream.
#include <memory>

#include <QString>

#include "channels/event_sink.h"
#include "channels/event_stream.h"
#include "channels/messenger.h"
#include "foundation/json.h"

namespace tv {

class EventChannel {
public:
    explicit EventChannel(QString name, Messenger &messenger = Messenger::instance());

    const QString &name() const { return m_name; }

    // App side: a new subscription that listens at once with `arguments`. The host serves one
    // stream per channel; a newer listen replaces an older one, which then gets nothing more.
    std::unique_ptr<EventStream> receiveBroadcastStream(Json arguments = nullptr) const;

    // Host side: replaces the channel's handler; a handler without onListen removes it.
    void setStreamHandler(StreamHandler handler) const;

private:
    QString m_name;
    Messenger *m_messenger;
};

} // namespace tv
