#pragma once
// Failures of a channel call as the caller sees them. A handler's error answer and a missing
// handler are different kinds, so callers can wait for a host that is not set up yet.
#include <stdexcept>
#include <string>

#include <QMetaType>
#include <QString>

#include "foundation/json.h"

namespace tv {

// Base of both channel failures; what() is the full text form.
class ChannelException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString text() const { return QString::fromStdString(what()); }
};

// The handler answered an error: text "PlatformException(code, message, details, null)".
class PlatformException : public ChannelException {
public:
    explicit PlatformException(QString code, QString message = QString(), Json details = nullptr);

    const QString &code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }
    const Json &details() const noexcept { return m_details; }

private:
    QString m_code;
    QString m_message;
    Json m_details;
};

// No handler for the channel, or the handler does not know the method:
// text "MissingPluginException(No implementation found for method X on channel Y)".
class MissingPluginException : public ChannelException {
public:
    explicit MissingPluginException(QString message);
    static MissingPluginException forMethod(const QString &method, const QString &channel);

    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A channel failure as a value, for event streams (which report errors, not throw them) and for
// stream handlers that refuse a listen.
class ChannelError {
public:
    enum class Kind { Platform, MissingPlugin };

    ChannelError() = default;
    static ChannelError platform(QString code, QString message = QString(), Json details = nullptr);
    static ChannelError missingPlugin(const QString &method, const QString &channel);

    Kind kind() const noexcept { return m_kind; }
    bool isMissingPlugin() const noexcept { return m_kind == Kind::MissingPlugin; }
    const QString &code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }
    const Json &details() const noexcept { return m_details; }

    // The same text as the matching exception's what().
    QString text() const;
    // Throws the matching exception.
    [[noreturn]] void raise() const;

private:
    Kind m_kind = Kind::Platform;
    QString m_code;
    QString m_message;
    Json m_details;
};

} // namespace tv

Q_DECLARE_METATYPE(tv::ChannelError)
