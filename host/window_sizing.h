#pragma once
// Window sizing as pure functions of the screen, so every screen size can be checked without one,
// and the lock that keeps a window at the golden ratio while the user resizes it.
#include <optional>

#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QSizeF>

class QWindow;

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

// A third of the screen at the golden ratio, at least 720 wide, and never beyond the visible frame.
WindowSizing computeWindowSizing(const std::optional<ScreenFrames> &screen);

// The size at the golden ratio nearest to what a resize from `previous` proposed: the side the
// user changed more leads and the other follows; never below `minimum`. A size already within
// a point of the ratio is kept.
QSize aspectCorrectedSize(const QSize &previous, const QSize &proposed, const QSize &minimum);

// Desktop window systems have no content aspect ratio that Qt exposes, so the window is put
// back to the ratio after each resize the user makes (maximised and full-screen windows are
// left as the window system sizes them).
class AspectRatioLock : public QObject {
    Q_OBJECT
public:
    explicit AspectRatioLock(QWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWindow> m_window;
    QSize m_last;
};

} // namespace tv
