#pragma once
// The App's one line to the host about the tunnel: the status events of
// "com.brenmoor.tarnvale/status" as a broadcast of state words, and the calls of
// "com.brenmoor.tarnvale/core". No call ever fails to its caller: each answers a fixed fallback.
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

// moc cannot parse the coroutine headers; it does not need them.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/async.h"
#include "core/clock.h"
#endif

#include "channels/app_host_protocol.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"

namespace tv {

class EventStream;
class ChannelError;

class QevChannel : public QObject {
    Q_OBJECT
public:
    static inline const QString coreChannelName = apphost::wireText(apphost::kCoreChannel);
    static inline const QString statusChannelName = apphost::wireText(apphost::kStatusChannel);

    // The host may set up its status listener after the App starts listening.
    struct Timings {
        Millis resubscribeDelay{300};
        int maxResubscribes = 10;
    };

    // The process-wide client, made (and subscribed) on first use.
    static QevChannel &instance();
    // Drops the process-wide client (tests); the next instance() makes and subscribes a new one.
    static void resetInstance();

    // Subscribes at once.
    explicit QevChannel(Messenger &messenger = Messenger::instance());
    QevChannel(Messenger &messenger, Timings timings);
    ~QevChannel() override;

    // "direct" or "appstore" as the host says; "appstore" for no answer or any failure.
    QCoro::Task<QString> getDistributionChannel();
    // The state word; "STOPPED" for no answer or any failure.
    QCoro::Task<QString> getQevStatus();
    // Takes the configuration base64-encoded, as the App keeps it, and hands the host the plain
    // JSON text. False when it is not base64 of UTF-8 (the host is not asked), or the host
    // refuses.
    QCoro::Task<bool> startQev(QString encodedConfig);
    // The same start, with why it was refused: the host's message (its code when it gave none),
    // empty for a plain false or no answer.
    struct StartAnswer {
        bool accepted = false;
        QString reason;
    };
    QCoro::Task<StartAnswer> startQevWithReason(QString encodedConfig);
    QCoro::Task<bool> stopQev();
    QCoro::Task<bool> checkQevPermission();
    QCoro::Task<bool> requestQevPermission();
    // Switches the "DomesticSplit" group; this host has no such method, so it answers false.
    QCoro::Task<bool> selectOutbound(QString outboundTag);
    QCoro::Task<std::optional<QString>> getRuleSetDir();
    QCoro::Task<std::optional<QString>> getLogFilePath();
    // Why the tunnel last went down, as the VPN service recorded it; none when it recorded
    // nothing or the host does not answer.
    QCoro::Task<std::optional<QString>> getLastDisconnectError();
    // The rule-set directory for the whole run: asked once, the first answer (none included) kept.
    QCoro::Task<std::optional<QString>> ruleSetDirectory();

    // Ends the status broadcast for good (the connection holder's disposal); later words are
    // dropped.
    void closeStatusStream();
    bool isStatusStreamClosed() const { return m_streamClosed; }
    // Re-subscriptions made after the host lacked a status handler.
    int resubscribeCount() const { return m_retry; }

    struct RuleSetDirAnswer; // the kept answer, shared with the task that asks

signals:
    // Each state word as it arrives, unchecked ("STARTED", "STOPPED", ... or "UNKNOWN").
    void statusChanged(const QString &state);
    // The error path of the status broadcast. The host channel's own errors are handled by the
    // re-subscription rule and never reach it, so listeners treat it as a safeguard.
    void statusError(const QString &message);

private:
    void subscribe(int retry);
    void onStatusEvent(const Json &event);
    void onStatusError(const ChannelError &error);

    Messenger &m_messenger;
    Timings m_timings;
    MethodChannel m_core;
    std::unique_ptr<EventStream> m_status;
    int m_retry = 0;
    bool m_streamClosed = false;
    ScopedTimer m_retryTimer;
    std::shared_ptr<RuleSetDirAnswer> m_ruleSetDir;
};

} // namespace tv
