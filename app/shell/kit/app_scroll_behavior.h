#pragma once
// The app-wide scroll behaviour: scrollables clamp at their edges, with no bounce and no
// overscroll effect, and a mouse button does not drag-scroll them (touch, stylus and touchpad
// do; the wheel always scrolls). The kit's scroll views apply it; apply() sets it on any
// Flickable.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;
class QQuickItem;
class QQuickWindow;
class QWheelEvent;

namespace tv {

// Scroll physics that damps drag steps at the list's edges. Qt's Flickable has no pluggable
// physics, so this maps onto what it offers: a drag past an edge moves the content at half the
// finger's speed (Flickable halves each such step) and springs back on release, while a fling
// stops at the edges as the app's clamping behaviour does.
class EdgeDampedScrollPhysics : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit EdgeDampedScrollPhysics(QObject *parent = nullptr) : QObject(parent) {}
    // Flickable.DragOverBounds and Flickable.FollowBoundsBehavior.
    static constexpr int kBoundsBehavior = 1;
    static constexpr int kBoundsMovement = 1;
};

class AppScrollBehavior : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Flickable.StopAtBounds for both: no drag past the edges, no overshoot after a fling.
    Q_PROPERTY(int boundsBehavior READ boundsBehavior CONSTANT)
    Q_PROPERTY(int boundsMovement READ boundsMovement CONSTANT)
public:
    explicit AppScrollBehavior(QObject *parent = nullptr) : QObject(parent) {}
    static constexpr int kStopAtBounds = 0;
    int boundsBehavior() const { return kStopAtBounds; }
    int boundsMovement() const { return kStopAtBounds; }

    // Gives a Flickable (ListView, GridView, ScrollView's flickable) the app's behaviour, or
    // that of `physics` (an EdgeDampedScrollPhysics) when given. False for anything else.
    Q_INVOKABLE static bool apply(QObject *flickable, QObject *physics = nullptr);
    // Gives the item's window (now and whenever it changes) the desktop scrolling of
    // DesktopScrolling. The root view calls it; apply() does it for its Flickable's window.
    Q_INVOKABLE static void installDesktopScrolling(QQuickItem *item);
};

// Wheel and keyboard scrolling for every Flickable of one window, kit-made or not. A wheel
// notch moves the innermost Flickable under the pointer that can still move that way by a
// desktop-sized step (Flickable's own wheel handling flicks a few pixels); arrows, Page Up and
// Down, Home and End that no item took scroll the Flickable holding the focus, else the one
// under the pointer, else the largest one, in the topmost layer (an open pop-up first). The item
// that takes the keyboard focus is scrolled into view in every Flickable around it, so Tab never
// moves the focus below the fold unseen.
class DesktopScrolling : public QObject {
    Q_OBJECT
public:
    static constexpr qreal kLineStep = 40;
    static constexpr qreal kRevealMargin = 16;
    static constexpr int kWheelLines = 3; // per notch of 120 eighths of a degree
    static void install(QQuickWindow *window);
    // The step of one notch in a viewport of that height.
    static qreal wheelStep(qreal viewport);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DesktopScrolling(QQuickWindow *window);
    bool wheel(QWheelEvent *event);
    bool key(QKeyEvent *event);
    void revealFocus();

    QQuickWindow *m_window;
    QPointF m_pointer{-1, -1};
    bool m_delivering = false;
};

// Keeps a mouse button from drag-scrolling one Flickable: while a mouse press that began over
// it lasts, the Flickable is not interactive, so the press reaches the views inside as a
// plain click. It watches the Flickable's window; one per Flickable, owned by it.
class MouseDragGuard : public QObject {
    Q_OBJECT
public:
    static void install(QQuickItem *flickable);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MouseDragGuard(QQuickItem *flickable);
    void watch(QQuickWindow *window);
    void release();

    QQuickItem *m_flickable;
    QPointer<QQuickWindow> m_window;
    bool m_holding = false;
};

} // namespace tv
