#pragma once
// Window sizing as pure functions of the screen, so every screen size can be checked without one.
#include <optional>

#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace tv {

inline constexpr double kGoldenRatio = 1.61803398875;

// What the sizing needs of a screen: its full frame and the part left by panels and docks.
struct ScreenFrames {
    QSizeF frame;
    QRectF visibleFrame;
};

struct WindowSizing {
    QSize contentSize;
    // None when there is no screen: then no minimum, no aspect ratio, zoom kept, not centred.
    std::optional<QSize> minimumSize;
    bool keepAspectRatio = false;
    bool zoomEnabled = true;
    std::optional<QPoint> origin;
};

// Halves away from zero.
int roundToPoint(double value);

// About a quarter of the visible screen at the golden ratio, at least 720 wide unless the
// screen is narrower, never beyond the visible frame; 720 x 445 without a usable screen.
QSize quarterScreenContentMinSize(const std::optional<ScreenFrames> &screen);

WindowSizing computeWindowSizing(const std::optional<ScreenFrames> &screen);

} // namespace tv
