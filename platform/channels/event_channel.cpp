/*
 * Binds a channel name to a messenger held by plain pointer, which must outlive the channel and
 * does the actual work.
 */
#include "channels/event_channel.h"

namespace tv {

EventChannel::EventChannel(QString name, Messenger &messenger) : m_name(std::move(name)), m_messenger(&messenger) {}

std::unique_ptr<EventStream> EventChannel::receiveBroadcastStream(Json arguments) const
{
    // make_unique cannot reach EventStream's private constructor; this class can, as its friend.
    return std::unique_ptr<EventStream>(new EventStream(*m_messenger, m_name, std::move(arguments)));
}

void EventChannel::setStreamHandler(StreamHandler handler) const { m_messenger->setStreamHandler(m_name, std::move(handler)); }

} // namespace tv
