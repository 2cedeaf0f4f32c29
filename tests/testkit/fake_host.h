#pragma once
// A stand-in host for tests only: answers method channels per method with fixed or computed
// values, records every call, and serves event channels whose events the test pushes.
// It registers on the messenger it was given and removes its handlers when it goes away.
#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "channels/channel_errors.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "foundation/json.h"

namespace tv::test {

class FakeHost {
public:
    using Handler = Messenger::CallHandler;

    explicit FakeHost(Messenger &messenger = Messenger::instance());
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    // Method channels. Registering any method serves the channel; methods of a served channel
    // without an entry are answered as not implemented.
    void answer(const QString &channel, const QString &method, Json value);
    void fail(const QString &channel, const QString &method, QString code, QString message = QString(), Json details = nullptr);
    void compute(const QString &channel, const QString &method, std::function<Json(const Json &arguments)> fn);
    // Full control: the handler may keep the result and answer later.
    void handle(const QString &channel, const QString &method, Handler handler);
    void forget(const QString &channel, const QString &method);
    // Stops serving the channel: calls then meet a missing handler.
    void removeChannel(const QString &channel);

    QList<MethodCall> calls(const QString &channel) const;
    QList<MethodCall> calls(const QString &channel, const QString &method) const;
    int callCount(const QString &channel, const QString &method) const;
    void clearCalls();

    // Event channels.
    void serveEvents(const QString &channel);
    // Makes every later listen on the channel fail with this error.
    void refuseListen(const QString &channel, QString code, QString message = QString());
    void stopServingEvents(const QString &channel);
    bool isListening(const QString &channel) const;
    int listenCount(const QString &channel) const;
    int cancelCount(const QString &channel) const;
    Json lastListenArguments(const QString &channel) const;
    // Each returns false when no stream listens on the channel.
    bool pushEvent(const QString &channel, Json event);
    bool pushError(const QString &channel, QString code, QString message = QString(), Json details = nullptr);
    bool endStream(const QString &channel);

private:
    struct State;
    Messenger &m_messenger;
    std::shared_ptr<State> d;
    void serveCalls(const QString &channel);
};

} // namespace tv::test
