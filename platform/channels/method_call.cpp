/*
 * Carries the answer of a method call back to its caller. Copies of a MethodResult share one
 * State, and success(), error() and notImplemented() build a MethodAnswer and pass it through
 * answer(), which hands the first to `deliver`. If the State dies with no answer given, its
 * destructor delivers an error in its place.
 */
#include "channels/method_call.h"

#include <QDebug>

#include "foundation/log_categories.h"

namespace tv {

MethodAnswer MethodAnswer::success(Json value)
{
    MethodAnswer a;
    a.kind = Kind::Success;
    a.value = std::move(value);
    return a;
}

MethodAnswer MethodAnswer::error(QString code, QString message, Json details)
{
    MethodAnswer a;
    a.kind = Kind::Error;
    a.code = std::move(code);
    a.message = std::move(message);
    a.details = std::move(details);
    return a;
}

// A default MethodAnswer already has the kind NotImplemented, so there is nothing to fill in.
MethodAnswer MethodAnswer::notImplemented() { return MethodAnswer(); }

struct MethodResult::State {
    QString channel;
    QString method;
    std::function<void(MethodAnswer)> deliver;
    bool answered = false;

    ~State()
    {
        if (!answered && deliver)
            deliver(MethodAnswer::error(
                QStringLiteral("UNANSWERED"),
                QStringLiteral("The handler of method %1 on channel %2 dropped the call without an answer").arg(method, channel),
                nullptr));
    }
};

MethodResult::MethodResult(QString channel, QString method, std::function<void(MethodAnswer)> deliver)
    : d(std::make_shared<State>())
{
    d->channel = std::move(channel);
    d->method = std::move(method);
    d->deliver = std::move(deliver);
}

void MethodResult::answer(MethodAnswer answer) const
{
    if (d->answered) {
        qCWarning(lcPlatform).noquote() << "[MethodChannel] second answer ignored for method" << d->method << "on channel"
                                        << d->channel;
        return;
    }
    // Set before `deliver` runs, so an answer given from inside it counts as the second and the
    // destructor stays quiet. It is a plain bool: copies must not answer from several threads at
    // once.
    d->answered = true;
    if (d->deliver)
        d->deliver(std::move(answer));
}

void MethodResult::success(Json value) const { answer(MethodAnswer::success(std::move(value))); }

void MethodResult::error(QString code, QString message, Json details) const
{
    answer(MethodAnswer::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented() const { answer(MethodAnswer::notImplemented()); }

bool MethodResult::isAnswered() const { return d->answered; }

} // namespace tv
