#pragma once
// The App's half of one event-channel subscription. It listens from the moment it is made;
// connect to its signals right away (nothing arrives before the event loop runs). Destroying it
// cancels the subscription.
#include <memory>

#include <QObject>
#include <QString>

#include "channels/channel_errors.h"
#include "channels/messenger.h"
#include "foundation/json.h"

namespace tv {

class EventStream : public QObject {
    Q_OBJECT
public:
    ~EventStream() override;

    const QString &channel() const { return m_channel; }
    // False once cancelled, ended by the host, or refused at listen.
    bool isActive() const { return m_active; }
    // Stops every further signal at once; the host's onCancel follows on the event loop.
    void cancel();

signals:
    void eventReceived(const tv::Json &event);
    // An error event from the host (the stream goes on), or the refusal of the listen (the stream
    // stops; isMissingPlugin() when the host has no handler for the channel).
    void errorReceived(const tv::ChannelError &error);
    // The host ended the stream.
    void ended();

private:
    friend class EventChannel;
    friend struct Messenger::Impl;
    EventStream(Messenger &messenger, QString channel, Json arguments);

    std::weak_ptr<Messenger::Impl> m_messenger;
    QString m_channel;
    quint64 m_id = 0;
    bool m_active = true;
};

} // namespace tv
