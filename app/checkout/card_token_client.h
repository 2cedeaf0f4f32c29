#pragma once
// The card processor's token request: card details go straight to the processor (never to the
// backend) with the order's publishable key, and a card token comes back. One fresh HTTP client
// per request, none of the backend's headers, no repeat.
#include <optional>

#include <QString>
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

struct CardDetails {
    QString number;   // digits only
    QString expMonth; // as typed
    QString expYear;  // four digits
    QString cvc;
};

struct CardTokenOutcome {
    int statusCode = 0;
    // Status 200: the reply's "id" (none when it has no text "id").
    std::optional<QString> token;
    // Another status: the processor's "error" → "message", none when absent.
    std::optional<QString> processorMessage;
};

// The processor's API base address: the build setting "card_processor_url", else the
// processor's public address; tests point it at a local fake.
QString cardProcessorBaseUrl();
void setCardProcessorBaseUrl(const QString &url); // empty: back to the build setting

// Throws on a network failure or a reply that is not JSON (the text form says which).
QCoro::Task<CardTokenOutcome> requestCardToken(CardDetails card, QString publishableKey);

} // namespace tv
