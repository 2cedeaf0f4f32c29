#pragma once
// The round connect control's state: the four looks a status word and busy flag map to, the
// pulse while a transition runs, and the size rules of the button and its pose images.
#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#ifndef Q_MOC_RUN
#include "channels/app_host_protocol.h"
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

enum class TarnvaleConnectionVisualState { disconnected, connecting, connected, disconnecting };

QString toString(TarnvaleConnectionVisualState state);
// Any letter case; an unknown word is a stopped tunnel.
TarnvaleConnectionVisualState connectionVisualState(apphost::TunnelStatus status, bool busy);
TarnvaleConnectionVisualState connectionVisualState(const QString &status, bool busy);

// The button's diameter in the space it is given; a negative length is unbounded.
double connectButtonDiameter(double availableWidth, double availableHeight, double screenWidth);
// The width a pose decodes at for a box (negative: unbounded), or none for its own size.
std::optional<int> poseDecodeWidth(double maxWidth, double maxHeight, double devicePixelRatio,
                                   TarnvaleConnectionVisualState state);

class ConnectButtonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY inputsChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY inputsChanged)
    Q_PROPERTY(QString visualState READ visualStateName NOTIFY inputsChanged)
    Q_PROPERTY(bool pulsing READ pulsing NOTIFY inputsChanged)
    Q_PROPERTY(qreal pulseScale READ pulseScale NOTIFY pulseScaleChanged)

public:
    static constexpr Millis kPulseSwing{1050};
    static constexpr double kPulseLow = 0.987;
    static constexpr double kPulseHigh = 1.013;

    explicit ConnectButtonState(QObject *parent = nullptr);

    QString status() const { return m_status; }
    bool busy() const { return m_busy; }
    void setStatus(const QString &status);
    void setBusy(bool busy);
    TarnvaleConnectionVisualState visualState() const { return connectionVisualState(m_status, m_busy); }
    QString visualStateName() const { return toString(visualState()); }
    bool pulsing() const;
    qreal pulseScale() const;

    Q_INVOKABLE static qreal diameter(qreal availableWidth, qreal availableHeight, qreal screenWidth)
    {
        return connectButtonDiameter(availableWidth, availableHeight, screenWidth);
    }
    // 0 when the pose decodes at its own size.
    Q_INVOKABLE static int decodeWidth(qreal maxWidth, qreal maxHeight, qreal devicePixelRatio, const QString &visualState);

signals:
    void inputsChanged();
    void pulseScaleChanged();

private:
    void synchronise();

    QString m_status = apphost::wireText(apphost::TunnelStatus::Stopped);
    bool m_busy = false;
    ClockAnimation m_pulse; // one run = a swing up and back
};

} // namespace tv
