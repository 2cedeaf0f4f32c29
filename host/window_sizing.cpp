/*
 * Derives a window's opening size, minimum and position from the screen, then holds the window to
 * the golden ratio while it is resized. computeWindowSizing builds on quarterScreenContentMinSize,
 * so opening size and minimum agree. AspectRatioLock passes resize events through
 * aspectCorrectedSize, measured from the last size it settled on, and queues the correcting
 * resize.
 */
#include "window_sizing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QResizeEvent>
#include <QWindow>

namespace tv {

namespace {
constexpr double kMinWidth = 720.0;
constexpr QSize kNoScreenSize{460, 830};
}

int roundToPoint(double value)
{
    return static_cast<int>(std::round(value)); // std::round rounds halves away from zero
}

QSize quarterScreenContentMinSize(const std::optional<ScreenFrames> &screen)
{
    // Written as !(x > 0) so that a NaN side counts as unusable too, along with zero and negative
    // ones.
    if (!screen || !(screen->visibleFrame.width() > 0) || !(screen->visibleFrame.height() > 0))
        return {roundToPoint(kMinWidth), roundToPoint(kMinWidth / kGoldenRatio)};
    const double vw = screen->visibleFrame.width();
    const double vh = screen->visibleFrame.height();
    // Half of whichever side gives the wider result: 1440 x 900 gives max(720, 728.1), so 728 x
    // 450. The screen limits below win over the 720 floor: 1000 x 400 starts at 720 x 445, is too
    // tall, and ends at 647 x 400.
    double w = std::max(vw * 0.5, vh * 0.5 * kGoldenRatio);
    w = std::max(w, kMinWidth);
    if (vw < w)
        w = vw;
    double h = w / kGoldenRatio;
    if (vh < h) {
        h = vh;
        w = h * kGoldenRatio;
    }
    return {roundToPoint(w), roundToPoint(h)};
}

WindowSizing computeWindowSizing(const std::optional<ScreenFrames> &screen)
{
    WindowSizing sizing;
    if (!screen) {
        sizing.contentSize = kNoScreenSize;
        return sizing;
    }
    // Solves s * (s * ratio) = area / 3 for the height: 1920 x 1080 gives about 653.6, so 1058 x
    // 654.
    const double s = std::sqrt(screen->frame.width() * screen->frame.height() / 3.0 / kGoldenRatio);
    double width = s * kGoldenRatio;
    double height = s;
    if (width < kMinWidth) {
        width = kMinWidth;
        height = kMinWidth / kGoldenRatio;
    }
    const QSize minimum = quarterScreenContentMinSize(screen);
    // Takes effect on very wide screens: 3440 x 1440 gives a width of 1634.5, below the minimum of
    // 1720.
    if (width < minimum.width()) {
        width = minimum.width();
        height = minimum.width() / kGoldenRatio;
    }
    // A screen narrower or lower than the floor takes the largest size at the ratio that its
    // visible frame holds; the window never opens beyond it.
    const QRectF visible = screen->visibleFrame;
    if (visible.width() > 0 && visible.height() > 0 && (width > visible.width() || height > visible.height())) {
        width = std::max(std::min(visible.width(), visible.height() * kGoldenRatio), double(minimum.width()));
        height = width / kGoldenRatio;
    }
    sizing.minimumSize = minimum;
    sizing.keepAspectRatio = true;
    sizing.zoomEnabled = false;
    sizing.contentSize = {roundToPoint(width), roundToPoint(height)};
    const QPointF centre = screen->visibleFrame.center();
    sizing.origin = QPoint(roundToPoint(centre.x() - sizing.contentSize.width() * 0.5),
                           roundToPoint(centre.y() - sizing.contentSize.height() * 0.5));
    return sizing;
}

QSize aspectCorrectedSize(const QSize &previous, const QSize &proposed, const QSize &minimum)
{
    if (proposed.width() <= 0 || proposed.height() <= 0)
        return proposed;
    // The tolerance absorbs rounding: a size returned from here is accepted when it comes back, so
    // corrections do not repeat.
    if (std::abs(roundToPoint(proposed.width() / kGoldenRatio) - proposed.height()) <= 1)
        return proposed;
    // From 800 x 494, a proposed 810 x 600 changes the height more (106 against 10), so the height
    // leads and gives 971 x 600. On a tie the width leads.
    const int dw = std::abs(proposed.width() - previous.width());
    const int dh = std::abs(proposed.height() - previous.height());
    double width = dw >= dh ? proposed.width() : proposed.height() * kGoldenRatio;
    width = std::max({width, double(minimum.width()), minimum.height() * kGoldenRatio});
    return {roundToPoint(width), roundToPoint(width / kGoldenRatio)};
}

AspectRatioLock::AspectRatioLock(QWindow *window) : QObject(window), m_window(window), m_last(window->size())
{
    window->installEventFilter(this);
}

bool AspectRatioLock::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Resize)
        return false;
    const QSize proposed = static_cast<QResizeEvent *>(event)->size();
    if (m_window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        m_last = proposed;
        return false;
    }
    const QSize corrected = aspectCorrectedSize(m_last, proposed, m_window->minimumSize());
    // Stored before the queued resize runs, so the event that resize causes is measured from its
    // own target.
    m_last = corrected;
    if (corrected != proposed) {
        // After the window system's resize has been handled, not inside it.
        QMetaObject::invokeMethod(
            this,
            [this, corrected] {
                if (m_window && m_window->size() != corrected)
                    m_window->resize(corrected);
            },
            Qt::QueuedConnection);
    }
    return false;
}

} // namespace tv
