#include "channels/method_channel.h"

#include <coroutine>
#include <optional>

namespace tv {

namespace {

// The one answer of a call, and the coroutine waiting for it.
struct PendingAnswer {
    std::optional<MethodAnswer> answer;
    std::coroutine_handle<> waiter;

    void complete(MethodAnswer value)
    {
        answer = std::move(value);
        if (const auto h = std::exchange(waiter, nullptr))
            h.resume();
    }
};

struct AnswerAwaiter {
    std::shared_ptr<PendingAnswer> pending;

    bool await_ready() const noexcept { return pending->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
    MethodAnswer await_resume() { return std::move(*pending->answer); }
};

// The failure of an answer, or none.
std::exception_ptr failureOf(MethodAnswer &answer, const QString &channel, const QString &method)
{
    switch (answer.kind) {
    case MethodAnswer::Kind::Success:
        return nullptr;
    case MethodAnswer::Kind::Error:
        return std::make_exception_ptr(PlatformException(answer.code, answer.message, std::move(answer.details)));
    case MethodAnswer::Kind::NotImplemented:
        break;
    }
    return std::make_exception_ptr(MissingPluginException::forMethod(method, channel));
}

// Takes everything by value: the channel object is not touched once the call is on its way.
// The awaiter is a named local: GCC 12 destroys temporaries of a co_await expression twice when
// the coroutine later ends with an exception.
QCoro::Task<Json> awaitAnswer(std::shared_ptr<PendingAnswer> pending, QString channel, QString method)
{
    AnswerAwaiter awaiter{pending};
    MethodAnswer answer = co_await awaiter;
    const std::exception_ptr failure = failureOf(answer, channel, method);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(answer.value);
}

} // namespace

MethodChannel::MethodChannel(QString name, Messenger &messenger) : m_name(std::move(name)), m_messenger(&messenger) {}

QCoro::Task<Json> MethodChannel::invokeMethod(QString method, Json arguments) const
{
    auto pending = std::make_shared<PendingAnswer>();
    m_messenger->send(m_name, MethodCall{method, std::move(arguments)},
                      [pending](MethodAnswer answer) { pending->complete(std::move(answer)); });
    return awaitAnswer(std::move(pending), m_name, std::move(method));
}

void MethodChannel::setMethodCallHandler(Handler handler) const { m_messenger->setCallHandler(m_name, std::move(handler)); }

} // namespace tv
