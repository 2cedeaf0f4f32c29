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

// The registration form's rules.
QString registerUsernameError(const QString &value, const AppLocalizations *texts);
QString registerEmailError(const QString &value, const AppLocalizations *texts);
QString registerPasswordError(const QString &value, const AppLocalizations *texts);
QString registerConfirmationError(const QString &confirmation, const QString &password, const AppLocalizations *texts);

// What the registration fields keep of a typed or pasted text: the user name only ASCII
// letters and digits, at most 40 (so an overlong name meets the rule's message instead of
// being cut silently); the referral code letters, digits and "-", upper case, at most 64.
inline constexpr int kUsernameFieldMax = 40;
inline constexpr int kReferralFieldMax = 64;
QString filterUsernameInput(const QString &text);
QString filterReferralInput(const QString &text);

} // namespace tv
