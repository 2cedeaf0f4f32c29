#pragma once
// From errors and failed envelopes to texts for the user: friendlyErrorMessage gives a fixed
// English text; the other mappers pick a localized text from ErrorTexts.
#include <cstdint>
#include <exception>
#include <optional>

#include <QString>

#include "core/error_texts.h"

namespace tv {

// The English failure text for an error, from its text form (what()). The error kinds are
// recognised by the kind name that starts their text ("SocketException", "TimeoutException",
// "FormatException").
QString friendlyErrorMessage(const std::exception &error);
QString friendlyErrorMessage(const QString &errorText);

// A failed envelope: a business text when the backend's message has one, else the technical
// text when the message is technical, else the generic failure text.
QString apiFailureText(const ErrorTexts &texts, std::int64_t code, const QString &message);

// An error object: the technical text when its text form is technical, else the generic one.
QString apiErrorText(const ErrorTexts &texts, const std::exception &error);
QString apiErrorText(const ErrorTexts &texts, const QString &errorText);

// The localized text for a technical error text (always one; the connection-failure text
// when nothing more precise matches).
QString technicalErrorText(const ErrorTexts &texts, const QString &errorText);
bool isTechnicalError(const QString &errorText);

// The localized text for a backend message about promo codes or funds; none for 401, 403 and
// 429 and for other messages.
std::optional<QString> businessErrorText(const ErrorTexts &texts, std::int64_t code, const QString &message);

// The trimmed text without one leading status word ("BadRequest:", "Unauthorized:", ...,
// "InternalServerError"), matched without regard to case.
QString stripErrorPrefix(const QString &text);

} // namespace tv
