#pragma once
// The connection state holder: the tunnel's state word as the host last reported it, the busy
// mark of a transition, the one connect/disconnect operation, and the two duties of a running
// tunnel (the service-log tail and the rule-set refresh ten minutes after connecting).
// Status and log changes are separate signals, so a log tick does not rebuild status views.
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "channels/app_host_protocol.h"
#include "core/liveness.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#endif

namespace tv {

class QevChannel;
class ServiceLogTail;
class TunnelControl;

class QevProvider : public QObject, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the connection holder")
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool canToggle READ canToggle NOTIFY changed)
    Q_PROPERTY(QStringList logLines READ logLines NOTIFY logsChanged)

public:
    static constexpr Millis kRuleSetRefreshDelay{600'000};
    static constexpr Millis kPermissionSettle{800};
    // How long an accepted request may go without a state word before the holder asks the host
    // for the state itself; inside the connect watchdog's 5 s, so the watchdog sees it settled.
    static constexpr Millis kSilentRequestBound{3000};

    // How a toggle ended, for callers that report it themselves (no view context given).
    enum class ToggleOutcome { Ignored, Sent, PermissionRefused, NoConfiguration, Refused, Failed };
    struct ToggleResult {
        ToggleOutcome outcome = ToggleOutcome::Ignored;
        QString reason; // the host's, for a refused start
    };

    explicit QevProvider(QevChannel *channel, QObject *parent = nullptr);
    ~QevProvider() override;

    QevChannel *channel() const { return m_channelGuard ? m_channel : nullptr; }
    // The last state taken over, stopped until the host says otherwise; status() is its word.
    apphost::TunnelStatus state() const { return m_status; }
    QString status() const { return apphost::wireText(m_status); }
    // #4CAF50 started, #FF9800 starting or stopping, #F44336 otherwise.
    QString statusColor() const;
    bool isBusy() const { return m_busy; }
    bool canToggle() const;
    Q_INVOKABLE QString connectionStatusLabel(QObject *context = nullptr) const;
    Q_INVOKABLE QString connectionActionLabel(QObject *context = nullptr) const;

    // Connects (stopped or invalid, with the encoded configuration) or disconnects (started).
    // Nothing while busy or in a passing state. Banners go to `context` while it lives.
    // One toggle at a time: words that arrive while its request is in flight do not clear busy.
    QCoro::Task<ToggleResult> toggle(QObject *context, QString configuration);
    // The disconnect from a view, not awaited.
    Q_INVOKABLE void toggle();
    // Stops a tunnel that is up or still coming up (a start that must not come up after all).
    // Nothing when it is neither, or while a request of this holder's is in flight.
    QCoro::Task<ToggleResult> stop();
    bool requestInFlight() const { return m_toggleRunning || m_awaitingWord; }
    // Switches the live route mode; false without a call unless started.
    QCoro::Task<bool> setGlobalRoute(bool global);
    // Asks the host for the state; dropped when a word arrived meanwhile or a toggle runs.
    QCoro::Task<void> refreshStatus();
    // The application came back to the foreground.
    void onResumed();

    // The text of the newest error line of the service log ("[E]"), or empty: why a start that
    // the host accepted ended.
    QString lastLogError() const;
    // Why the tunnel went down: the service's recorded last error, else the service log's
    // newest error line; empty when neither tells.
    QCoro::Task<QString> lastEndReason();
    QStringList logLines() const;
    Q_INVOKABLE void clearLogs();
    Q_INVOKABLE QString exportLogs() const;
    ServiceLogTail &logTail() { return *m_logTail; }

    // What runs the rule-set refresh (tests replace it).
    void setRuleSetRefresh(std::function<void()> run) { m_runRuleSetRefresh = std::move(run); }
    // What every holder runs unless replaced, and how its banners are shown: the configuration's
    // updater and the attempt fill these when the library loads, so the holder needs neither the
    // rule sets nor the user interface. Empty: nothing runs, no banner.
    static std::function<void()> &defaultRuleSetRefresh();
    static std::function<void(QObject *context, const QString &text)> &errorBannerHook();
    bool isRuleSetRefreshScheduled() const { return m_ruleSetTimer.isActive(); }

    // Ends every duty and listener for good.
    void dispose();

signals:
    void changed();
    void logsChanged();
    // A tunnel that was up went down without anyone here asking for the stop (the provider
    // ended, the service stopped).
    void endedUnasked();

private:
    void onStatus(const QString &text);
    void onStatusError();
    void scheduleRuleSetRefresh();
    void cancelRuleSetRefresh();
    void startRuleSetRefresh();
    void settle(bool busy, std::optional<apphost::TunnelStatus> status = std::nullopt);
    void takeOver(apphost::TunnelStatus answer);
    // Follows the tunnel's sessions: an up session that ends with no stop asked is told.
    void noteSession(apphost::TunnelStatus word);
    void endToggle(bool sent, bool start);
    QCoro::Task<void> initLogFile();
    QCoro::Task<void> resumed();
    QCoro::Task<void> adoptHostStatus();
    void onSilentRequest();
    // `stopStarting`: a tunnel still coming up is stopped too.
    QCoro::Task<ToggleResult> toggle(QObject *context, QString configuration, bool stopStarting);

    QevChannel *m_channel = nullptr;
    QPointer<QObject> m_channelGuard; // the channel may go first
    apphost::TunnelStatus m_status = apphost::TunnelStatus::Stopped;
    bool m_busy = false;
    bool m_toggleRunning = false;
    bool m_awaitingWord = false;                             // an accepted request that no word has answered yet
    std::optional<apphost::TunnelStatus> m_wordDuringToggle; // the last word that came while the request was in flight
    int m_wordCount = 0;
    bool m_sessionUp = false; // started was seen since the tunnel last went down
    bool m_stopAsked = false; // a stop was sent since then
    ScopedTimer m_silentTimer;
    std::unique_ptr<ServiceLogTail> m_logTail;
    ScopedTimer m_ruleSetTimer;
    std::optional<std::chrono::nanoseconds> m_connectedSince; // monotonic
    bool m_ruleSetRefreshDone = false;
    std::function<void()> m_runRuleSetRefresh;
};

// The session's view of the holder: its status and its stop request. Once the holder is gone
// it answers stopped and does nothing.
std::shared_ptr<TunnelControl> makeTunnelControl(QevProvider *holder);

} // namespace tv
