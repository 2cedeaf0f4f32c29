/*
 * Checks what is typed into the account forms and returns the message to show, or an empty text
 * when the value passes. Two patterns carry the name and address rules, and the form functions add
 * their own handling of blanks and empty fields. The two input filters work earlier, while the
 * user types, and only remove characters; they do not judge the value.
 */
#include "account/account_validators.h"

#include <QRegularExpression>

#include "l10n/app_localizations.h"

namespace tv {
namespace {

// \z, not $: Qt's $ also matches before a final line break.
const QRegularExpression &usernamePattern()
{
    static const QRegularExpression re(QStringLiteral("\\A[A-Za-z0-9]{8,20}\\z"));
    return re;
}

const QRegularExpression &emailPattern()
{
    // Any last label of two or more: ".online", ".travel" and ".museum" are real addresses too.
    static const QRegularExpression re(QStringLiteral("\\A[\\w.-]+@([\\w-]+\\.)+[\\w-]{2,}\\z"));
    return re;
}

} // namespace

// Trims only for the test, so a caller that submits the name has to trim it as well.
bool isValidUsername(const QString &text) { return usernamePattern().match(text.trimmed()).hasMatch(); }

bool matchesEmailPattern(const QString &text) { return emailPattern().match(text).hasMatch(); }

bool looksLikeEmail(const QString &text) { return text.contains(QLatin1Char('@')); }

QString signInIdentifierError(const QString &value, const AppLocalizations *texts)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return texts ? texts->enterEmailOrUsernameRequired() : QStringLiteral("Please enter your email or username");
    // A user name cannot contain "@", so that one character decides which rule applies: "ann@" is
    // judged as an address and fails.
    const bool ok = looksLikeEmail(v) ? matchesEmailPattern(v) : usernamePattern().match(v).hasMatch();
    if (ok)
        return {};
    return texts ? texts->invalidEmailOrUsername() : QStringLiteral("Enter a valid email address or username");
}

QString signInPasswordError(const QString &value, const AppLocalizations *texts)
{
    // No length rule at sign-in; blanks count as a password too.
    if (!value.isEmpty())
        return {};
    return texts ? texts->enterYourPassword() : QStringLiteral("Enter your password");
}

QString resetEmailError(const QString &value, const AppLocalizations *texts)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return texts ? texts->enterEmailRequired() : QStringLiteral("Please enter your email");
    // Tested before the address pattern, so "player123" is told that such accounts cannot reset
    // instead of being called a malformed address.
    if (!looksLikeEmail(v) && isValidUsername(v))
        return texts ? texts->usernameAccountCannotReset() : QStringLiteral("Username accounts cannot reset");
    // The value as typed: blanks around it fail here.
    if (!matchesEmailPattern(value))
        return texts ? texts->validEmailRequired() : QStringLiteral("Please enter a valid email");
    return {};
}

QString registerUsernameError(const QString &value, const AppLocalizations *texts)
{
    if (value.trimmed().isEmpty())
        return texts ? texts->enterUsernameRequired() : QStringLiteral("Please enter a username");
    if (isValidUsername(value))
        return {};
    return texts ? texts->usernameRule() : QStringLiteral("Use 8-20 letters and digits");
}

QString registerEmailError(const QString &value, const AppLocalizations *texts)
{
    // As typed: an empty field and a malformed address read the same.
    if (matchesEmailPattern(value))
        return {};
    return texts ? texts->validEmailRequired() : QStringLiteral("Please enter a valid email");
}

QString registerPasswordError(const QString &value, const AppLocalizations *texts)
{
    // The length is in UTF-16 units of the untrimmed text, so blanks count.
    if (value.size() >= 8)
        return {};
    return texts ? texts->passwordTooShort() : QStringLiteral("Password must be at least 8 characters");
}

QString registerConfirmationError(const QString &confirmation, const QString &password, const AppLocalizations *texts)
{
    // An empty confirmation fails even when the password is empty too.
    if (!confirmation.isEmpty() && confirmation == password)
        return {};
    return texts ? texts->passwordsDoNotMatch() : QStringLiteral("Passwords do not match");
}

namespace {

QString keepOnly(const QString &text, bool hyphen, int max)
{
    QString out;
    for (const QChar c : text) {
        // The limit counts kept characters, not typed ones: "ab-12" without hyphens gives "ab12",
        // and the dropped "-" uses up no room.
        if (out.size() >= max)
            break;
        const char16_t u = c.unicode();
        const bool ascii = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (ascii || (hyphen && u == '-'))
            out.append(c);
    }
    return out;
}

} // namespace

QString filterUsernameInput(const QString &text) { return keepOnly(text, false, kUsernameFieldMax); }

// Upper case comes after filtering, when only ASCII is left, so it cannot lengthen the text past
// the limit.
QString filterReferralInput(const QString &text) { return keepOnly(text, true, kReferralFieldMax).toUpper(); }

} // namespace tv
