#include "channels/event_stream.h"

#include "channels/messenger_p.h"

namespace tv {

EventStream::EventStream(Messenger &messenger, QString channel, Json arguments)
    : m_messenger(messenger.impl()), m_channel(std::move(channel))
{
    m_id = messenger.listen(m_channel, std::move(arguments), this);
}

EventStream::~EventStream() { cancel(); }

void EventStream::cancel()
{
    if (!m_active)
        return;
    m_active = false;
    // After a messenger reset the implementation is gone and there is nothing to cancel.
    if (const auto impl = m_messenger.lock())
        impl->cancel(m_id);
}

} // namespace tv
