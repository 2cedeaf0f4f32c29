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
    static const QRegularExpression re(QStringLiteral("\\A[\\w.-]+@([\\w-]+\\.)+[\\w-]{2,4}\\z"));
    return re;
}

} // namespace

bool isValidUsername(const QString &text) { return usernamePattern().match(text.trimmed()).hasMatch(); }

bool matchesEmailPattern(const QString &text) { return emailPattern().match(text).hasMatch(); }

bool looksLikeEmail(const QString &text) { return text.contains(QLatin1Char('@')); }

QString signInIdentifierError(const QString &value, const AppLocalizations *texts)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return texts ? texts->enterEmailOrUsernameRequired() : QStringLiteral("Please enter your email or username");
    const bool ok = looksLikeEmail(v) ? matchesEmailPattern(v) : usernamePattern().match(v).hasMatch();
    if (ok)
        return {};
    return texts ? texts->invalidEmailOrUsername() : QStringLiteral("Enter a valid email address or username");
}

QString signInPasswordError(const QString &value, const AppLocalizations *texts)
{
    if (!value.isEmpty())
        return {};
    return texts ? texts->enterYourPassword() : QStringLiteral("Enter your password");
}

QString resetEmailError(const QString &value, const AppLocalizations *texts)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return texts ? texts->enterEmailRequired() : QStringLiteral("Please enter your email");
    if (!looksLikeEmail(v) && isValidUsername(v))
        return texts ? texts->usernameAccountCannotReset() : QStringLiteral("Username accounts cannot reset");
    // The value as typed: blanks around it fail here.
    if (!matchesEmailPattern(value))
        return texts ? texts->validEmailRequired() : QStringLiteral("Please enter a valid email");
    return {};
}

} // namespace tv
