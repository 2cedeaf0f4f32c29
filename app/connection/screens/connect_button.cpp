/*
 * Turns a tunnel status and a busy flag into one of four visual states and runs a pulse during the
 * two passing ones. The setters ignore an unchanged value; otherwise they store it, bring the
 * pulse in step and only then signal, so listeners find both already consistent. The sizing
 * functions do not depend on the object and treat negative or non-finite lengths as unbounded.
 */
#include "connection/screens/connect_button.h"

#include <algorithm>
#include <cmath>

#include "shell/kit/kit_functions.h"

namespace tv {

QString toString(TarnvaleConnectionVisualState state)
{
    switch (state) {
    case TarnvaleConnectionVisualState::connecting:
        return QStringLiteral("connecting");
    case TarnvaleConnectionVisualState::connected:
        return QStringLiteral("connected");
    case TarnvaleConnectionVisualState::disconnecting:
        return QStringLiteral("disconnecting");
    case TarnvaleConnectionVisualState::disconnected:
        break;
    }
    return QStringLiteral("disconnected");
}

TarnvaleConnectionVisualState connectionVisualState(apphost::TunnelStatus status, bool busy)
{
    using V = TarnvaleConnectionVisualState;
    using apphost::TunnelStatus;
    switch (status) {
    case TunnelStatus::Starting:
        return V::connecting;
    case TunnelStatus::Stopping:
        return V::disconnecting;
    case TunnelStatus::Started:
        // Busy on a started tunnel can only be shown as the way down; on a stopped, invalid or
        // unknown one, below, it is shown as the way up.
        return busy ? V::disconnecting : V::connected;
    case TunnelStatus::Stopped:
    case TunnelStatus::Invalid:
    case TunnelStatus::Unknown:
        break;
    }
    return busy ? V::connecting : V::disconnected;
}

TarnvaleConnectionVisualState connectionVisualState(const QString &status, bool busy)
{
    // The view's word, in any case.
    return connectionVisualState(apphost::tunnelStatusOf(status.toUpper()), busy);
}

double connectButtonDiameter(double availableWidth, double availableHeight, double screenWidth)
{
    // An unbounded width falls back to the screen's, an unbounded height to the cap of 350. A
    // width of 300 with no height limit gives min(300, 350, 350) = 300.
    const double w = availableWidth < 0 || !std::isfinite(availableWidth) ? screenWidth : availableWidth;
    const double h = availableHeight < 0 || !std::isfinite(availableHeight) ? 350.0 : availableHeight;
    return std::min({w, h, 350.0});
}

std::optional<int> poseDecodeWidth(double maxWidth, double maxHeight, double devicePixelRatio,
                                   TarnvaleConnectionVisualState state)
{
    const auto bounded = [](double v) { return std::isfinite(v) && v >= 0; };
    // Stays -1 when either length is unbounded, so that case and an empty box both end in nullopt
    // below.
    double side = -1;
    if (bounded(maxWidth) && bounded(maxHeight))
        side = std::max(maxWidth, maxHeight);
    // Either side unbounded makes the larger one unbounded.
    if (!(side > 0))
        return std::nullopt;
    const int physical = int(std::ceil(side * devicePixelRatio));
    // Rounds up to a multiple of 128, so small size changes keep the same decode width. A side of
    // 300 at ratio 2 is 600 pixels and becomes 640. The cap comes afterwards: 1400 pixels step to
    // 1408, which is cut to 1254 when disconnected but stands when connecting.
    const int stepped = (physical + 127) / 128 * 128;
    int cap = 1254;
    if (state == TarnvaleConnectionVisualState::connecting)
        cap = 1448;
    else if (state == TarnvaleConnectionVisualState::connected)
        cap = 1536;
    return std::min(stepped, cap);
}

ConnectButtonState::ConnectButtonState(QObject *parent) : QObject(parent) {}

void ConnectButtonState::setStatus(const QString &status)
{
    if (status == m_status)
        return;
    m_status = status;
    synchronise();
    emit inputsChanged();
}

void ConnectButtonState::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    synchronise();
    emit inputsChanged();
}

bool ConnectButtonState::pulsing() const
{
    const auto v = visualState();
    return v == TarnvaleConnectionVisualState::connecting || v == TarnvaleConnectionVisualState::disconnecting;
}

qreal ConnectButtonState::pulseScale() const
{
    // Up over the first half of a run, back over the second.
    const double p = m_pulse.value();
    // Folds the run in half: p = 0.25 and p = 0.75 both give 0.5, and p = 0 and p = 1 both give 0,
    // so the end of a run meets its start without a jump.
    const double x = p <= 0.5 ? 2 * p : 2 - 2 * p;
    return kPulseLow + (kPulseHigh - kPulseLow) * KitFunctions::cubic(0.42, 0, 0.58, 1, x);
}

void ConnectButtonState::synchronise()
{
    if (!pulsing()) {
        // Read before the reset, so that the signal is sent only if the pulse had left 0.
        const bool moved = m_pulse.value() != 0;
        m_pulse.reset();
        if (moved)
            emit pulseScaleChanged();
        return;
    }
    // Going straight from one passing state to the other keeps the current swing instead of
    // restarting it.
    if (m_pulse.isRunning())
        return;
    m_pulse.start(
        kPulseSwing * 2, [this](double) { emit pulseScaleChanged(); }, {}, true);
}

int ConnectButtonState::decodeWidth(qreal maxWidth, qreal maxHeight, qreal devicePixelRatio, const QString &visualState)
{
    using V = TarnvaleConnectionVisualState;
    // A name that matches none of the three below counts as disconnected, which has the smallest
    // cap.
    V state = V::disconnected;
    for (V v : {V::connecting, V::connected, V::disconnecting})
        if (toString(v) == visualState)
            state = v;
    return poseDecodeWidth(maxWidth, maxHeight, devicePixelRatio, state).value_or(0);
}

} // namespace tv
