/*
 * Answers card token requests from the form body alone and keeps a count of the tokens made. The
 * server's route leads to answer, which returns the test's own reply if one is set and otherwise
 * runs cardTokenReply. The accessors for the last request re-read what the server recorded, with
 * the same form parser, so a test sees the fields just as the checks did.
 */
#include "testkit/fake_card_processor.h"

#include <QDate>
#include <QUrl>

#include "checkout/card_checks.h"

namespace tv::test {
namespace {

// Splitting comes before decoding, so an encoded "&" or "=" stays inside its field. Order and
// repeated keys are kept; the callers that build a map let the last value win.
std::vector<std::pair<QString, QString>> parseForm(const QByteArray &body)
{
    std::vector<std::pair<QString, QString>> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs must turn into spaces before percent-decoding: "a%2Bb+c" becomes "a+b c",
        // while the other order would lose the real plus.
        key.replace('+', ' ');
        value.replace('+', ' ');
        fields.emplace_back(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value));
    }
    return fields;
}

TestReply cardError(const char *code, const QString &message)
{
    return reply(402, Json{{"error", {{"type", "card_error"}, {"code", code}, {"message", message.toStdString()}}}});
}

} // namespace

FakeCardProcessor::FakeCardProcessor()
{
    m_server.route("POST", QStringLiteral("/v1/tokens"), [this](const TestRequest &request) { return answer(request); });
}

void FakeCardProcessor::setReply(const TestReply &reply) { m_override = reply; }

void FakeCardProcessor::clearReply() { m_override.reset(); }

std::optional<TestRequest> FakeCardProcessor::lastRequest() const
{
    const auto requests = m_server.requestsTo(QStringLiteral("/v1/tokens"));
    if (requests.empty())
        return std::nullopt;
    return requests.back();
}

std::vector<std::pair<QString, QString>> FakeCardProcessor::lastFormFields() const
{
    const auto request = lastRequest();
    return request ? parseForm(request->body) : std::vector<std::pair<QString, QString>>{};
}

std::map<QString, QString> FakeCardProcessor::lastForm() const
{
    std::map<QString, QString> form;
    for (const auto &[key, value] : lastFormFields())
        form[key] = value;
    return form;
}

TestReply FakeCardProcessor::answer(const TestRequest &request)
{
    // A set reply skips every check and issues no token, so the issued count stays put until
    // clearReply.
    if (m_override)
        return *m_override;
    return cardTokenReply(request, m_issued);
}

TestReply cardTokenReply(const TestRequest &request, int &issued)
{
    const QByteArray auth = request.header("Authorization");
    if (!auth.startsWith("Bearer pk_"))
        return reply(401, Json{{"error", {{"type", "invalid_request_error"}, {"message", "Invalid API Key provided"}}}});
    std::map<QString, QString> form;
    for (const auto &[key, value] : parseForm(request.body))
        form[key] = value;
    // A missing field reads as an empty string here, and as 0 for month and year below, which the
    // expiry test refuses.
    const QString number = form[QStringLiteral("card[number]")];
    if (number == QLatin1String(FakeCardProcessor::kDeclinedCard))
        return cardError("card_declined", QString::fromLatin1(FakeCardProcessor::kDeclinedMessage));
    if (!passesLuhnCheck(number))
        return cardError("incorrect_number", QStringLiteral("Your card number is incorrect."));
    const int month = form[QStringLiteral("card[exp_month]")].toInt();
    const int year = form[QStringLiteral("card[exp_year]")].toInt();
    const QDate today = QDate::currentDate();
    // A card is good through its expiry month: in June 2030, 6/2030 passes and 5/2030 fails. A
    // two-digit year such as 30 counts as long past.
    if (month < 1 || month > 12 || year < today.year() || (year == today.year() && month < today.month()))
        return cardError("invalid_expiry_year", QStringLiteral("Your card's expiration year is invalid."));
    // Counted only after all checks pass, so refused cards leave no gaps and the first id is
    // "tok_fake_1".
    ++issued;
    return reply(
        200,
        Json{
            {"id", "tok_fake_" + std::to_string(issued)},
            {"object", "token"},
            {"type", "card"},
            {"card", {{"brand", cardTypeName(detectCardType(number)).toStdString()}, {"last4", number.right(4).toStdString()}}}});
}

} // namespace tv::test
