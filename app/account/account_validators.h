#pragma once
// The identifier rules shared by the sign-in, reset and registration forms.
#include <QString>

namespace tv {

class AppLocalizations;

// 8 to 20 ASCII letters and digits, after trimming.
bool isValidUsername(const QString &text);
// Matches the e-mail pattern exactly as given (no trimming).
bool matchesEmailPattern(const QString &text);
bool looksLikeEmail(const QString &text);

// Error texts, or an empty text when the value passes. A null texts object gives the English
// role names, so rules stay usable without a localization scope.
QString signInIdentifierError(const QString &value, const AppLocalizations *texts);
QString signInPasswordError(const QString &value, const AppLocalizations *texts);
QString resetEmailError(const QString &value, const AppLocalizations *texts);

} // namespace tv
