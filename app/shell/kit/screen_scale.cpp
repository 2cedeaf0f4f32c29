/*
 * Turns a window size and a text scale into a device class, a size bucket and one scale factor,
 * and derives lengths, fonts, icons and insets from them. compute() fills a snapshot that the
 * sizing methods only read. The current snapshot lives in one process-wide State; update()
 * replaces it and tells the notifier when it differs from the last one. The QML object relays that
 * signal, so its bindings read the metrics again. A window passed to update() is watched from then
 * on, and its resizes run the same path.
 */
#include "shell/kit/screen_scale.h"

#include <algorithm>

#include <QQuickItem>
#include <QQuickWindow>

namespace tv {
namespace {

// Clamps into [a, b] whichever of the two is smaller (negative design values flip the range).
qreal clampBetween(qreal v, qreal a, qreal b) { return std::clamp(v, std::min(a, b), std::max(a, b)); }

struct DesignSize {
    qreal width;
    qreal height;
};

// The reference size that counts as scale 1. Mobile and tablet swap their sides in landscape;
// desktop has one size whatever the orientation.
DesignSize designSize(DeviceType type, bool landscape)
{
    switch (type) {
    case DeviceType::mobile:
        return landscape ? DesignSize{844, 390} : DesignSize{390, 844};
    case DeviceType::tablet:
        return landscape ? DesignSize{1194, 834} : DesignSize{834, 1194};
    case DeviceType::desktop:
        break;
    }
    return {1440, 900};
}

// hasMetrics tells the default metrics from measured ones, so a first update is announced even
// when the window is exactly 1440 x 900.
struct State {
    ScreenMetrics metrics = ScreenMetrics::compute(1440, 900);
    bool hasMetrics = false;
    qreal systemTextScale = 1.0;
};

State &state()
{
    static State s;
    return s;
}

const char *const kWatchedProperty = "_tvScreenScaleWatched";

} // namespace

QString toString(DeviceType type)
{
    switch (type) {
    case DeviceType::mobile:
        return QStringLiteral("DeviceType.mobile");
    case DeviceType::tablet:
        return QStringLiteral("DeviceType.tablet");
    case DeviceType::desktop:
        break;
    }
    return QStringLiteral("DeviceType.desktop");
}

QString toString(ScreenSize size)
{
    switch (size) {
    case ScreenSize::compact:
        return QStringLiteral("ScreenSize.compact");
    case ScreenSize::small:
        return QStringLiteral("ScreenSize.small");
    case ScreenSize::medium:
        return QStringLiteral("ScreenSize.medium");
    case ScreenSize::large:
        return QStringLiteral("ScreenSize.large");
    case ScreenSize::xlarge:
        return QStringLiteral("ScreenSize.xlarge");
    case ScreenSize::xxlarge:
        break;
    }
    return QStringLiteral("ScreenSize.xxlarge");
}

ScreenMetrics::ScreenMetrics() = default;

ScreenMetrics ScreenMetrics::compute(qreal width, qreal height, qreal textScaleFactor)
{
    ScreenMetrics m;
    m.m_width = width;
    m.m_height = height;
    m.m_textScale = textScaleFactor;

    // Width alone decides and upper bounds are exclusive: 599 is mobile, 600 is tablet, 1200 is
    // desktop.
    if (width < 600)
        m.m_deviceType = DeviceType::mobile;
    else if (width < 1200)
        m.m_deviceType = DeviceType::tablet;
    else
        m.m_deviceType = DeviceType::desktop;

    if (width < 360)
        m.m_screenSize = ScreenSize::compact;
    else if (width < 412)
        m.m_screenSize = ScreenSize::small;
    else if (width < 600)
        m.m_screenSize = ScreenSize::medium;
    else if (width < 840)
        m.m_screenSize = ScreenSize::large;
    else if (width < 1200)
        m.m_screenSize = ScreenSize::xlarge;
    else
        m.m_screenSize = ScreenSize::xxlarge;

    // Needs the width, height and device type set above, since isLandscape() reads the members.
    const DesignSize design = designSize(m.m_deviceType, m.isLandscape());
    const qreal rw = width / design.width;
    const qreal rh = height / design.height;
    // Desktop follows the width only; the others take the smaller ratio so that both sides fit. A
    // tablet window of 834 x 1000 has ratios 1 and about 0.84, and the lower bound lifts the
    // result to 0.9.
    switch (m.m_deviceType) {
    case DeviceType::desktop:
        m.m_scale = std::clamp(rw, 0.8, 2.0);
        break;
    case DeviceType::tablet:
        m.m_scale = std::clamp(std::min(rw, rh), 0.9, 1.5);
        break;
    case DeviceType::mobile:
        m.m_scale = std::clamp(std::min(rw, rh), 0.85, 1.3);
        break;
    }

    m.m_baseUnit = std::min(width, height) / 100.0;
    return m;
}

qreal ScreenMetrics::size(qreal x) const
{
    // Desktop lengths use the bare width ratio, not the clamped m_scale: at 3600 wide, size(10) is
    // 25 although m_scale stops at 2.
    if (isDesktop())
        return x * m_width / 1440.0;
    if (mobileLandscape())
        return x * m_scale * 0.9;
    return x * m_scale;
}

qreal ScreenMetrics::fontSize(qreal x) const
{
    // Mobile replaces the scale with a width ratio capped at 1, so its fonts never exceed the
    // design size. On a desktop 1800 wide the factor is 1.25 * 1.1 = 1.375, and the clamp below
    // cuts 14 to 16.8 instead of 19.25.
    qreal factor = m_scale;
    if (isDesktop())
        factor = m_scale * 1.1;
    else if (isMobile())
        factor = std::clamp(m_width / 390.0, 0.85, 1.0);
    const qreal f = clampBetween(x * factor, 0.8 * x, 1.2 * x);
    // Keep text drawn with a large system scale at most 1.2 times the design size.
    if (m_textScale > 1.2)
        return f * 1.2 / m_textScale;
    return f;
}

qreal ScreenMetrics::textScaledFontSize(qreal x, qreal maximum) const
{
    if (isDesktop())
        return fontSize(x);
    // fontSize() has already divided by a text scale above 1.2, and this multiplies part of it
    // back. With text scale 1.5 and maximum 1.3 the result is 0.8 * 1.3 = 1.04 times the unreduced
    // size. The inner max keeps the clamp range valid when maximum is below 1.
    return fontSize(x) * std::clamp(m_textScale, 1.0, std::max(1.0, maximum));
}

qreal ScreenMetrics::iconSize(qreal x) const
{
    // The reductions multiply, and the final clamp bounds them. A compact landscape window at
    // scale 0.85 gives 0.85 * 0.85 * 0.85, about 0.61, so an icon of 24 stops at the floor of
    // 16.8.
    qreal a = m_scale;
    if (m_screenSize == ScreenSize::compact)
        a = m_scale * 0.85;
    else if (m_screenSize == ScreenSize::small)
        a = m_scale * 0.9;
    if (mobileLandscape())
        a *= 0.85;
    if (isDesktop())
        return clampBetween(x * a, 0.8 * x, 1.5 * x);
    return clampBetween(x * a, 0.7 * x, 1.2 * x);
}

ScaledInsets ScreenMetrics::allInsets(qreal x) const
{
    qreal s = size(x);
    if (isDesktop())
        s = std::max(s, x);
    else if (mobileLandscape())
        s *= 0.8;
    return {s, s, s, s};
}

ScaledInsets ScreenMetrics::symmetricInsets(qreal horizontal, qreal vertical) const
{
    qreal h = size(horizontal);
    qreal v = size(vertical);
    if (mobileLandscape()) {
        h *= 0.9;
        v *= 0.7;
    } else if (isDesktop()) {
        h = std::max(h, horizontal);
        v = std::max(v, vertical);
    }
    // The order is left, top, right, bottom, as ScaledInsets declares its fields.
    return {h, v, h, v};
}

ScaledInsets ScreenMetrics::onlyInsets(qreal left, qreal top, qreal right, qreal bottom) const
{
    return {size(left), size(top), size(right), size(bottom)};
}

qreal ScreenMetrics::spacing() const
{
    if (isDesktop())
        return 24;
    if (isTablet())
        return m_baseUnit * 5;
    return m_baseUnit * 4;
}

void ScreenScale::update(qreal width, qreal height, qreal textScaleFactor)
{
    State &s = state();
    const ScreenMetrics next = ScreenMetrics::compute(width, height, textScaleFactor);
    const bool changed = !s.hasMetrics || !(next == s.metrics);
    // Stored before the signal goes out, because listeners read metrics() from their handlers.
    s.metrics = next;
    s.hasMetrics = true;
    if (changed)
        emit notifier()->changed();
}

bool ScreenScale::update(QQuickWindow *window)
{
    if (!window)
        return false;
    // The mark on the window itself keeps repeated calls from connecting it again. The lambda can
    // hold the bare pointer because Qt drops the connections when the window, their sender, is
    // destroyed.
    if (!window->property(kWatchedProperty).toBool()) {
        window->setProperty(kWatchedProperty, true);
        auto follow = [window] { ScreenScale::update(window); };
        QObject::connect(window, &QWindow::widthChanged, notifier(), follow);
        QObject::connect(window, &QWindow::heightChanged, notifier(), follow);
    }
    update(window->width(), window->height(), state().systemTextScale);
    return true;
}

bool ScreenScale::update(const QQuickItem *context) { return context && update(context->window()); }

void ScreenScale::setSystemTextScale(qreal factor)
{
    State &s = state();
    // Before the first update the factor is only stored, and update(window) picks it up later.
    // Afterwards the metrics are recomputed at once from the last size.
    if (factor <= 0 || factor == s.systemTextScale)
        return;
    s.systemTextScale = factor;
    if (s.hasMetrics)
        update(s.metrics.screenWidth(), s.metrics.screenHeight(), factor);
}

qreal ScreenScale::systemTextScale() { return state().systemTextScale; }

bool ScreenScale::hasMetrics() { return state().hasMetrics; }

const ScreenMetrics &ScreenScale::metrics() { return state().metrics; }

ScreenScaleNotifier *ScreenScale::notifier()
{
    static auto *n = new ScreenScaleNotifier;
    return n;
}

void ScreenScale::resetForTests()
{
    // Window marks and their connections stay, so a window already watched still refills the
    // metrics when it is resized.
    state() = State{};
    emit notifier()->changed();
}

ScreenScaleQml::ScreenScaleQml(QObject *parent) : QObject(parent)
{
    connect(ScreenScale::notifier(), &ScreenScaleNotifier::changed, this, &ScreenScaleQml::metricsChanged);
}

void ScreenScaleQml::setTextScaleFactor(qreal factor) { ScreenScale::setSystemTextScale(factor); }

bool ScreenScaleQml::update(QQuickItem *context) { return ScreenScale::update(context); }

void ScreenScaleQml::updateFromSize(qreal width, qreal height, qreal textScaleFactor)
{
    ScreenScale::update(width, height, textScaleFactor);
}

} // namespace tv
