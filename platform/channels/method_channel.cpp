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

// Takes everything by value: the channel object is not touched once the call is on its way.
QCoro::Task<Json> awaitAnswer(std::shared_ptr<PendingAnswer> pending, QString channel, QString method)
{
    MethodAnswer answer = co_await AnswerAwaiter{pending};
    switch (answer.kind) {
    case MethodAnswer::Kind::Success:
        co_return std::move(answer.value);
    case MethodAnswer::Kind::Error:
        throw PlatformException(answer.code, answer.message, std::move(answer.details));
    case MethodAnswer::Kind::NotImplemented:
        break;
    }
    throw MissingPluginException::forMethod(method, channel);
}

} // namespace

MethodChannel::MethodChannel(QString name, Messenger &messenger)
    : m_name(std::move(name))
    , m_messenger(&messenger)
{
}

QCoro::Task<Json> MethodChannel::invokeMethod(QString method, Json arguments) const
{
    auto pending = std::make_shared<PendingAnswer>();
    m_messenger->send(m_name, MethodCall{method, std::move(arguments)},
                      [pending](MethodAnswer answer) { pending->complete(std::move(answer)); });
    return awaitAnswer(std::move(pending), m_name, std::move(method));
}

void MethodChannel::setMethodCallHandler(Handler handler) const
{
    m_messenger->setCallHandler(m_name, std::move(handler));
}

} // namespace tv
