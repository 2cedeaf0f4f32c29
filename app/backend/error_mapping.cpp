/*
 * Sorts error texts by substring into messages for the user, with the first matching test
 * deciding. friendlyErrorMessage works alone with fixed English texts. apiFailureText tries
 * businessErrorText first, then isTechnicalError and technicalErrorText, and falls back to the
 * generic text; apiErrorText skips the business step. No state is kept between calls.
 */
#include "backend/error_mapping.h"

#include <initializer_list>

namespace tv {

namespace {

// True as soon as one needle occurs anywhere in the text, and false for an empty list. Callers
// that lower-case the text first must pass lower-case needles, since the default comparison is
// case-sensitive.
bool containsAny(const QString &text, std::initializer_list<const char *> needles, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle), cs))
            return true;
    }
    return false;
}

} // namespace

QString friendlyErrorMessage(const std::exception &error) { return friendlyErrorMessage(QString::fromUtf8(error.what())); }

QString friendlyErrorMessage(const QString &t)
{
    // First match wins; the kind names come before the status words on purpose, so a socket
    // error that mentions "401" still reads as a network problem.
    if (t.contains(QLatin1String("SocketException")))
        return QStringLiteral("Network connection error. Please check your internet connection.");
    if (t.contains(QLatin1String("TimeoutException")))
        return QStringLiteral("Request timed out. Please try again.");
    if (t.contains(QLatin1String("FormatException")))
        return QStringLiteral("Invalid data format received from server.");
    // Code and phrase count equally, and the lower status wins: "403 Not Found" gives the
    // permission text, not the 404 one.
    if (containsAny(t, {"401", "Unauthorized"}))
        return QStringLiteral("Authentication failed. Please login again.");
    if (containsAny(t, {"403", "Forbidden"}))
        return QStringLiteral("You do not have permission to perform this action.");
    if (containsAny(t, {"404", "Not Found"}))
        return QStringLiteral("The requested resource was not found.");
    if (containsAny(t, {"500", "Internal Server Error"}))
        return QStringLiteral("Server error occurred. Please try again later.");
    if (t.contains(QLatin1String("insufficient balance")))
        return QStringLiteral("Insufficient balance to complete this transaction.");
    // Shows the error's own words: "Exception: Card declined" becomes "Card declined". The length
    // limit below does not apply to this path.
    if (t.contains(QLatin1String("Exception:")))
        return QString(t).remove(QLatin1String("Exception:")).trimmed();
    // Short unknown texts, the empty one included, are shown unchanged; from 101 UTF-16 units on,
    // the generic sentence replaces them.
    if (t.size() <= 100)
        return t;
    return QStringLiteral("An error occurred. Please try again.");
}

QString technicalErrorText(const ErrorTexts &texts, const QString &errorText)
{
    const QString s = errorText.toLower();
    if (s.contains(QLatin1String("timeout")))
        return texts.requestTimedOut();
    // Has to precede the broad "connection" test below, which would otherwise claim "connection
    // refused" as a network problem.
    if (containsAny(s, {"unable to connect", "connection refused"}))
        return texts.unableToConnectToServer();
    if (containsAny(s, {"secure connection", "handshake", "ssl", "tls"}))
        return texts.secureConnectionFailed();
    if (s.contains(QLatin1String("empty response")))
        return texts.serverReturnedEmptyResponse();
    if (containsAny(s, {"invalid response", "format"}))
        return texts.invalidResponseFromServer();
    if (containsAny(s, {"network", "connection"}))
        return texts.networkProblem();
    // Reached only when no earlier word matched, so "server unavailable: network down" has already
    // become a network problem.
    if (s.contains(QLatin1String("server")) && containsAny(s, {"unavailable", "may be"}))
        return texts.serverMayBeUnavailable();
    return texts.connectionFailure();
}

bool isTechnicalError(const QString &errorText)
{
    // Not the same set as technicalErrorText: "format" or "may be" alone are not technical.
    const QString s = errorText.toLower();
    // "connection" alone also covers "connection refused" and "secure connection", so those need
    // no entries here.
    return containsAny(s,
                       {"timeout", "unable to connect", "connection", "network", "handshake", "ssl", "tls", "empty response",
                        "invalid response"})
        || (s.contains(QLatin1String("server")) && s.contains(QLatin1String("unavailable")));
}

QString stripErrorPrefix(const QString &text)
{
    // At most one is removed. "InternalServerError" carries no colon, so a colon after it stays.
    static const char *const prefixes[] = {"BadRequest:",      "Unauthorized:",       "Forbidden:",         "NotFound:",
                                           "TooManyRequests:", "ServiceUnavailable:", "InternalServerError"};
    // Trimmed before the comparison, so leading blanks cannot hide a prefix, and again after the
    // cut: " badrequest: No funds " gives "No funds".
    const QString trimmed = text.trimmed();
    for (const char *prefix : prefixes) {
        const QLatin1String p(prefix);
        if (trimmed.startsWith(p, Qt::CaseInsensitive))
            return trimmed.mid(p.size()).trimmed();
    }
    return trimmed;
}

std::optional<QString> businessErrorText(const ErrorTexts &texts, std::int64_t code, const QString &message)
{
    // For these codes the wording is ignored, so apiFailureText goes on to its technical and
    // generic texts even if the message mentions a promo code.
    if (code == 401 || code == 403 || code == 429)
        return std::nullopt;
    // A message that is only a prefix, such as "BadRequest:", ends up empty here and yields no
    // business text.
    const QString m = stripErrorPrefix(message).toLower();
    if (m.isEmpty())
        return std::nullopt;
    const bool promo = m.contains(QLatin1String("promo"));
    const bool funds = containsAny(m, {"balance", "wallet"});
    // Must come before the two tests below: "promo needs sufficient balance" concerns both, and
    // either single text would tell half of it.
    if (promo && funds)
        return texts.promoWithBalance();
    // "insufficient" counts only beside a funds word, so "insufficient rights" gives nothing. "no
    // wallet available" lacks that word and needs its own test.
    if ((m.contains(QLatin1String("insufficient")) && funds) || m.contains(QLatin1String("no wallet available")))
        return texts.insufficientBalance();
    if (promo)
        return texts.invalidPromoCode();
    return std::nullopt;
}

QString apiFailureText(const ErrorTexts &texts, std::int64_t code, const QString &message)
{
    // Business wording goes first, so "insufficient balance, connection closed" is reported as a
    // lack of funds.
    if (auto business = businessErrorText(texts, code, message))
        return *business;
    // Tests the raw message; the prefix was stripped only inside businessErrorText.
    if (isTechnicalError(message))
        return technicalErrorText(texts, message);
    return texts.genericFailure();
}

QString apiErrorText(const ErrorTexts &texts, const std::exception &error)
{
    return apiErrorText(texts, QString::fromUtf8(error.what()));
}

QString apiErrorText(const ErrorTexts &texts, const QString &errorText)
{
    // Without a backend code no business text is tried, so "insufficient balance" ends in the
    // generic failure.
    if (isTechnicalError(errorText))
        return technicalErrorText(texts, errorText);
    return texts.genericFailure();
}

} // namespace tv
