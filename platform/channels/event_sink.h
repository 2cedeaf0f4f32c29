#pragma once
// The host's half of an event channel: the handler that accepts listens, and the sink it pushes
// events through.
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "channels/channel_errors.h"
#include "foundation/json.h"

namespace tv {

// Where the host sends the events of one listening stream. Copies send to the same stream.
// Once that stream was cancelled, ended, or replaced by a newer listen, sends are dropped.
class EventSink {
public:
    EventSink() = default; // sends nowhere
    struct Target;         // known to the messenger only
    explicit EventSink(std::shared_ptr<const Target> target) : m_target(std::move(target)) {}

    void success(Json event) const;
    void error(QString code, QString message = QString(), Json details = nullptr) const;
    // Ends the stream on both sides; later sends are dropped.
    void endOfStream() const;
    // True while the stream still listens to this sink.
    bool isActive() const;

private:
    std::shared_ptr<const Target> m_target;
};

// Callbacks of a host's event channel. onListen gets the listen arguments and the sink; it may
// refuse with an error, which the stream then reports. onCancel gets the same arguments when the
// App cancels (null when a newer listen replaces the stream).
struct StreamHandler {
    std::function<std::optional<ChannelError>(const Json &arguments, EventSink sink)> onListen;
    std::function<std::optional<ChannelError>(const Json &arguments)> onCancel;
};

} // namespace tv
