#pragma once
// What the host's bridges share: the core bridge's durations and log line, and the text of a
// failure as the App is told it.
#include <exception>
#include <type_traits>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/async.h"
#include "core/clock.h"

namespace tv {

// Durations of the bridge, gathered so tests can read them.
struct BridgeTimings {
    static constexpr Millis approvalWait{300000};
    static constexpr Millis staleConnectionWait{5000};
    static constexpr Millis disconnectPoll{300};
    static constexpr Millis deletedConfigurationSettle{500};
    static constexpr Millis logRelayInterval{1000};
};

// The core bridge's log prefix, "[ChannelBridge] ", also the tag of its unawaited work.
QString bridgeTag();
// A line of the core bridge's log: the prefix and `message`.
void bridgeLog(const QString &message);

// The text of a failure: a domain error's own description, else errorText's.
template <typename DomainError>
QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DomainError &e) {
        return e.localizedDescription();
    } catch (...) {
        return errorText(std::current_exception());
    }
}

// The text of a failure of the VPN service or of extension activation.
QString describeFailure(std::exception_ptr error);

// Awaits `task`; a failure is logged as `context` and its text (while `owner` is there) and
// thrown on.
template <typename T>
QCoro::Task<T> loggingFailure(QPointer<QObject> owner, QString context, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            T value = co_await task;
            co_return value;
        }
    } catch (...) {
        if (owner)
            bridgeLog(context + describeFailure(std::current_exception()));
        throw;
    }
}

} // namespace tv
