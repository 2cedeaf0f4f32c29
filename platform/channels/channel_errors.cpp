/*
 * Gives channel failures their text and converts them between values and exceptions. Both forms
 * take their wording from the same two helpers, which keeps ChannelError::text() equal to the
 * what() of the exception that raise() throws. Change a format in one form and the other must
 * follow.
 */
#include "channels/channel_errors.h"

namespace tv {

namespace {

// Null details print as null and an empty message leaves its place empty: code E with message bad
// gives "PlatformException(E, bad, null, null)". The last null is fixed text.
std::string platformText(const QString &code, const QString &message, const Json &details)
{
    // details may hold invalid UTF-8 from a careless handler; the text must still form.
    const std::string detailText = details.dump(-1, ' ', false, Json::error_handler_t::replace);
    return "PlatformException(" + code.toStdString() + ", " + message.toStdString() + ", " + detailText + ", null)";
}

QString missingText(const QString &method, const QString &channel)
{
    return QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel);
}

} // namespace

// The base is initialised before the members, so the text is built from the arguments before they
// are moved away.
PlatformException::PlatformException(QString code, QString message, Json details)
    : ChannelException(platformText(code, message, details)),
      m_code(std::move(code)),
      m_message(std::move(message)),
      m_details(std::move(details))
{
}

MissingPluginException::MissingPluginException(QString message)
    : ChannelException("MissingPluginException(" + message.toStdString() + ")"), m_message(std::move(message))
{
}

MissingPluginException MissingPluginException::forMethod(const QString &method, const QString &channel)
{
    return MissingPluginException(missingText(method, channel));
}

ChannelError ChannelError::platform(QString code, QString message, Json details)
{
    ChannelError e;
    e.m_kind = Kind::Platform;
    e.m_code = std::move(code);
    e.m_message = std::move(message);
    e.m_details = std::move(details);
    return e;
}

ChannelError ChannelError::missingPlugin(const QString &method, const QString &channel)
{
    ChannelError e;
    e.m_kind = Kind::MissingPlugin;
    // Holds the bare sentence without the "MissingPluginException(...)" wrapper; text() and the
    // exception's constructor each add it once.
    e.m_message = missingText(method, channel);
    return e;
}

QString ChannelError::text() const
{
    if (m_kind == Kind::MissingPlugin)
        return QStringLiteral("MissingPluginException(%1)").arg(m_message);
    return QString::fromStdString(platformText(m_code, m_message, m_details));
}

void ChannelError::raise() const
{
    if (m_kind == Kind::MissingPlugin)
        throw MissingPluginException(m_message);
    throw PlatformException(m_code, m_message, m_details);
}

} // namespace tv
