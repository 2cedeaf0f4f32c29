#include "window_sizing.h"

#include <algorithm>
#include <cmath>

namespace tv {

namespace {
constexpr double kMinWidth = 720.0;
constexpr QSize kNoScreenSize{460, 830};
}

int roundToPoint(double value)
{
    return static_cast<int>(std::round(value));  // std::round rounds halves away from zero
}

QSize quarterScreenContentMinSize(const std::optional<ScreenFrames> &screen)
{
    if (!screen || !(screen->visibleFrame.width() > 0) || !(screen->visibleFrame.height() > 0))
        return {roundToPoint(kMinWidth), roundToPoint(kMinWidth / kGoldenRatio)};
    const double vw = screen->visibleFrame.width();
    const double vh = screen->visibleFrame.height();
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
    const double s = std::sqrt(screen->frame.width() * screen->frame.height() / 3.0 / kGoldenRatio);
    double width = s * kGoldenRatio;
    double height = s;
    if (width < kMinWidth) {
        width = kMinWidth;
        height = kMinWidth / kGoldenRatio;
    }
    const QSize minimum = quarterScreenContentMinSize(screen);
    if (width < minimum.width()) {
        width = minimum.width();
        height = minimum.width() / kGoldenRatio;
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

} // namespace tv
