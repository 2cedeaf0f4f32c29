/*
 * Exchanges card details for a token with one form POST on an HTTP client made for that request.
 * requestCardToken builds the body and address, waits for the response head and then the whole
 * body, and lets the client go before it reads the JSON. The address comes from a process-wide
 * override if one is set, then from the build setting, then from the compiled-in default.
 */
#include "checkout/card_token_client.h"

#include <QUrl>
#include <QUrlQuery>

#include "backend/http_request.h"
#include "backend/http_response.h"
#include "backend/shared_http_client.h"
#include "core/errors.h"
#include "core/json.h"
#include "foundation/bundle.h"

namespace tv {
namespace {

QString &cardProcessorOverride()
{
    static QString url;
    return url;
}

// Encoding the value keeps an '&' or '=' typed into a field from starting another form field.
QByteArray formField(const char *name, const QString &value) { return QByteArray(name) + '=' + QUrl::toPercentEncoding(value); }

} // namespace

QString cardProcessorBaseUrl()
{
    if (!cardProcessorOverride().isEmpty())
        return cardProcessorOverride();
    const QString configured = Bundle::main().buildSetting(QStringLiteral("card_processor_url"));
    return configured.isEmpty() ? QStringLiteral(TARNVALE_CARD_PROCESSOR_URL) : configured;
}

void setCardProcessorBaseUrl(const QString &url) { cardProcessorOverride() = url; }

QCoro::Task<CardTokenOutcome> requestCardToken(CardDetails card, QString publishableKey)
{
    // The field names carry brackets, which stay percent-encoded in the form.
    const QByteArray body = formField("card[number]", card.number) + '&' + formField("card[exp_month]", card.expMonth) + '&'
        + formField("card[exp_year]", card.expYear) + '&' + formField("card[cvc]", card.cvc);
    QString base = cardProcessorBaseUrl();
    // A base ending in a slash would otherwise produce "//v1/tokens".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    HttpRequest request = HttpRequest::post(QUrl(base + QStringLiteral("/v1/tokens")), body);
    // The card details and the key go to no address but the one built here; a redirect status ends
    // up in the non-200 branch below.
    request.followRedirects = false;
    request.headers = {
        {"Authorization", "Bearer " + publishableKey.toUtf8()},
        {"Content-Type", "application/x-www-form-urlencoded"},
    };
    std::shared_ptr<SharedHttpClient> client = createSharedHttpClient();
    CardTokenOutcome outcome;
    QByteArray reply;
    try {
        auto send = client->send(std::move(request));
        HttpResponse response = co_await send;
        outcome.statusCode = response.statusCode();
        auto read = response.readAll();
        reply = co_await read;
    } catch (...) {
        // Covers a failure while waiting for the head as well as one while reading the body; the
        // caller gets the original exception.
        client->close();
        throw;
    }
    client->requestClose();
    const Json json = parseJson(reply);
    // An object is required whatever the status, so even a 502 whose body is a JSON array throws
    // instead of returning an outcome.
    if (!json.is_object())
        throw FormatException("card processor reply is not a JSON object");
    if (outcome.statusCode == 200) {
        if (auto id = jsonString(json, "id"))
            outcome.token = toQString(*id);
    } else if (const Json *error = jsonMember(json, "error"); error && error->is_object()) {
        if (auto message = jsonString(*error, "message"))
            outcome.processorMessage = toQString(*message);
    }
    co_return outcome;
}

} // namespace tv
