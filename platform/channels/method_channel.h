#pragma once
// A named method channel between the App (caller) and the host (handler), in one process.
// Values are copied both ways; calls and answers are always queued on the event loop.
#include <QCoroTask>
#include <QString>

#include "channels/channel_errors.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "foundation/json.h"

namespace tv {

class MethodChannel {
public:
    using Handler = Messenger::CallHandler;

    explicit MethodChannel(QString name, Messenger &messenger = Messenger::instance());

    const QString &name() const { return m_name; }

    // App side. Completes with the handler's value; throws PlatformException for an error answer
    // and MissingPluginException when the channel has no handler or the handler does not know
    // the method. The channel object may go away while the call is pending.
    QCoro::Task<Json> invokeMethod(QString method, Json arguments = nullptr) const;

    // Host side: replaces the channel's handler; an empty handler removes it.
    void setMethodCallHandler(Handler handler) const;

private:
    QString m_name;
    Messenger *m_messenger;
};

} // namespace tv
