#pragma once
// Error kinds raised inside the App. Each error's text form (what()) starts with its kind name,
// so the user-facing mapping can recognise the kind from the text alone.
#include <stdexcept>
#include <string>

#include <QString>

namespace tv {

class AppError : public std::runtime_error {
public:
    AppError(const std::string &kind, const std::string &message)
        : std::runtime_error(message.empty() ? kind : kind + ": " + message), m_message(message)
    {
    }
    // The message without the kind prefix.
    const std::string &message() const noexcept { return m_message; }
    QString text() const { return QString::fromStdString(what()); }

private:
    std::string m_message;
};

// Raised by the App's own code: text "Exception: <message>".
class Exception : public AppError {
public:
    explicit Exception(const std::string &message) : AppError("Exception", message) {}
    explicit Exception(const QString &message) : Exception(message.toStdString()) {}
    // A literal would otherwise match both constructors above.
    explicit Exception(const char *message) : Exception(std::string(message)) {}
};

// Malformed data: invalid JSON, a date that is not ISO 8601.
class FormatException : public AppError {
public:
    explicit FormatException(const std::string &message) : AppError("FormatException", message) {}
};

// A value of the wrong JSON kind, or a missing required member.
class TypeError : public AppError {
public:
    explicit TypeError(const std::string &message) : AppError("TypeError", message) {}
};

// A wait that ran out of time.
class TimeoutException : public AppError {
public:
    explicit TimeoutException(const std::string &message = "Future not completed") : AppError("TimeoutException", message) {}
};

// A socket-level failure (refused, reset, unreachable, name not found).
class SocketException : public AppError {
public:
    explicit SocketException(const std::string &message) : AppError("SocketException", message) {}
};

} // namespace tv
