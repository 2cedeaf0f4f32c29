#pragma once
// The connection state holder: the tunnel status word as the host last reported it, for every
// screen. The connect flow, watchdogs and the service log fill it in later; for now it follows
// the status events and asks the host to stop when toggled while connected.
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class QevChannel;
class TunnelControl;

class QevProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the connection holder")
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(QStringList logLines READ logLines NOTIFY changed)

public:
    explicit QevProvider(QevChannel *channel, QObject *parent = nullptr);
    ~QevProvider() override;

    QevChannel *channel() const { return m_channelGuard ? m_channel : nullptr; }
    // "STARTING", "STARTED", "STOPPING", "STOPPED" or "INVALID"; "STOPPED" until the first event.
    QString status() const { return m_status; }
    // #4CAF50 started, #FF9800 starting or stopping, #F44336 otherwise.
    QString statusColor() const;
    bool isBusy() const { return m_busy; }
    QStringList logLines() const { return m_logLines; }

    // Asks the host to stop while connected; nothing while busy or in a passing state.
    QCoro::Task<void> toggle(QObject *context, QString configuration);
    // The same from a view, not awaited.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void clearLogs();
    // Ends listening to the status events for good.
    void dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    void changed();

private:
    void onStatus(const QString &word);

    QevChannel *m_channel = nullptr;
    QPointer<QObject> m_channelGuard;  // the channel may go first
    QString m_status = QStringLiteral("STOPPED");
    bool m_busy = false;
    bool m_disposed = false;
    QStringList m_logLines;
};

// The session's view of the holder: its status and its stop request. Once the holder is gone
// it answers "STOPPED" and does nothing.
std::shared_ptr<TunnelControl> makeTunnelControl(QevProvider *holder);

} // namespace tv
