/*
 * Replaces Flickable's own wheel and mouse-drag handling with desktop-style scrolling, and adds
 * scrolling by keys and by focus. apply() sets a Flickable's edge behaviour, gives it a drag guard
 * and installs one window-wide event filter. That filter remembers the pointer position, picks a
 * Flickable in the topmost layer for each wheel or key event, and moves it through scrollTo(),
 * which clamps to the range extentOf() computes. The drag guards filter the same window separately
 * and switch their Flickable's interactive property off during a mouse press.
 */
#include "shell/kit/app_scroll_behavior.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <QWheelEvent>

#include "shell/kit/focus_keeper.h"
#include "shell/kit/readable_texts.h"

namespace tv {

namespace {

// Matched by class name, as the C++ class is private to Qt Quick; ListView and GridView derive
// from it and match too.
bool isFlickable(const QQuickItem *item) { return item->inherits("QQuickFlickable"); }

// The content position's range along one axis, as Flickable keeps it.
struct Extent {
    qreal position = 0, min = 0, max = 0;
};

Extent extentOf(const QQuickItem *flick, bool vertical)
{
    const auto num = [flick](const char *name) { return flick->property(name).toReal(); };
    Extent e;
    if (vertical) {
        // With origin 0, margins 10 above and 20 below, content 500 and height 200, the range is
        // -10 to 320. With content of 100 the end would be -80, so it is raised to -10 and nothing
        // can scroll.
        e.position = num("contentY");
        e.min = num("originY") - num("topMargin");
        e.max = std::max(e.min, num("originY") + num("contentHeight") + num("bottomMargin") - flick->height());
    } else {
        e.position = num("contentX");
        e.min = num("originX") - num("leftMargin");
        e.max = std::max(e.min, num("originX") + num("contentWidth") + num("rightMargin") - flick->width());
    }
    return e;
}

bool scrollable(const QQuickItem *flick, bool vertical)
{
    if (!flick->isVisible() || !flick->property("interactive").toBool())
        return false;
    const Extent e = extentOf(flick, vertical);
    // Differences up to half a pixel count as rounding, not as room to scroll.
    return e.max - e.min > 0.5;
}

// Moves the content to `target` (clamped); false when it was already there.
bool scrollTo(QQuickItem *flick, bool vertical, qreal target)
{
    const Extent e = extentOf(flick, vertical);
    const qreal to = std::clamp(target, e.min, e.max);
    // The false result is what lets wheel() pass a notch on to an outer Flickable when the inner
    // one stands at its edge.
    if (std::abs(to - e.position) < 0.5)
        return false;
    // A flick still running would go on moving the content away from the position set here.
    QMetaObject::invokeMethod(flick, "cancelFlick");
    flick->setProperty(vertical ? "contentY" : "contentX", to);
    return true;
}

bool within(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (; item; item = item->parentItem())
        if (item == ancestor)
            return true;
    return false;
}

QQuickItem *overlayOf(QQuickWindow *window)
{
    for (QQuickItem *child : window->contentItem()->childItems())
        if (child->inherits("QQuickOverlay"))
            return child;
    return nullptr;
}

QList<QQuickItem *> byPaintOrderTopFirst(const QQuickItem *item)
{
    QList<QQuickItem *> children = item->childItems();
    // The stable sort keeps siblings of equal z in child order, which is their paint order. For A,
    // B, C with z 0, 1, 0 it gives A, C, B, and reversed B, C, A: topmost first.
    std::stable_sort(children.begin(), children.end(), [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    std::reverse(children.begin(), children.end());
    return children;
}

// The layer that takes scrolling: the topmost open pop-up, else the window's content without
// the pop-up layer. `skip` is the pop-up layer when the content is the answer.
QQuickItem *topLayer(QQuickWindow *window, QQuickItem **skip)
{
    // Qt Quick Controls keeps the pop-up layer as a child of the content item, so a walk over the
    // content would enter it unless told to skip it.
    QQuickItem *overlay = overlayOf(window);
    *skip = overlay;
    if (overlay && overlay->isVisible()) {
        for (QQuickItem *child : byPaintOrderTopFirst(overlay))
            if (child->isVisible() && child->inherits("QQuickPopupItem")) {
                *skip = nullptr;
                return child;
            }
    }
    return window->contentItem();
}

// Flickables under a scene point, innermost and topmost first.
void flickablesAt(QQuickItem *item, const QPointF &scene, const QQuickItem *skip, QList<QQuickItem *> &out)
{
    if (item == skip || !item->isVisible() || item->opacity() <= 0)
        return;
    const bool inside = item->contains(item->mapFromScene(scene));
    // A clipping item hides its children outside its bounds, so the branch ends here. Without
    // clipping, children may stick out and are still searched.
    if (item->clip() && !inside)
        return;
    for (QQuickItem *child : byPaintOrderTopFirst(item))
        flickablesAt(child, scene, skip, out);
    // Appended after the children, which puts inner Flickables ahead of the ones around them.
    if (inside && isFlickable(item))
        out.append(item);
}

// Collects with no regard to position, for keys pressed when neither focus nor pointer points to a
// Flickable.
void allFlickables(QQuickItem *item, const QQuickItem *skip, QList<QQuickItem *> &out)
{
    if (item == skip || !item->isVisible())
        return;
    if (isFlickable(item))
        out.append(item);
    for (QQuickItem *child : item->childItems())
        allFlickables(child, skip, out);
}

} // namespace

bool AppScrollBehavior::apply(QObject *flickable, QObject *physics)
{
    auto *item = qobject_cast<QQuickItem *>(flickable);
    if (!item || !item->inherits("QQuickFlickable"))
        return false;
    const bool damped = qobject_cast<EdgeDampedScrollPhysics *>(physics) != nullptr;
    item->setProperty("boundsBehavior", damped ? EdgeDampedScrollPhysics::kBoundsBehavior : kStopAtBounds);
    item->setProperty("boundsMovement", damped ? EdgeDampedScrollPhysics::kBoundsMovement : kStopAtBounds);
    MouseDragGuard::install(item);
    installDesktopScrolling(item);
    return true;
}

void AppScrollBehavior::installDesktopScrolling(QQuickItem *item)
{
    // The mark on the item keeps repeated calls from connecting windowChanged more than once.
    if (!item || item->property("_desktopScrolling").toBool())
        return;
    item->setProperty("_desktopScrolling", true);
    // The other desktop rules come with it: keys act only on what is shown, and a screen reader
    // hears the texts shown.
    const auto install = [](QQuickWindow *w) {
        DesktopScrolling::install(w);
        FocusKeeper::install(w);
        ReadableTexts::install(w);
    };
    // The item may not be in a window yet; DesktopScrolling ignores null, and the connection below
    // runs this again when the window changes.
    install(item->window());
    QObject::connect(item, &QQuickItem::windowChanged, item, install);
}

void DesktopScrolling::install(QQuickWindow *window)
{
    // A second filter on the same window would handle each wheel notch and key again, so an
    // existing child means there is nothing to do.
    if (!window || window->findChild<DesktopScrolling *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new DesktopScrolling(window);
}

DesktopScrolling::DesktopScrolling(QQuickWindow *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
    connect(window, &QQuickWindow::activeFocusItemChanged, this, &DesktopScrolling::revealFocus);
}

void DesktopScrolling::revealFocus()
{
    QQuickItem *item = m_window->activeFocusItem();
    if (!item || item == m_window->contentItem())
        return;
    // Innermost first: an inner list scrolls the item in, then the page around it does.
    for (QQuickItem *flick = item->parentItem(); flick; flick = flick->parentItem()) {
        if (!isFlickable(flick))
            continue;
        // Mapped anew for each Flickable, because scrolling an inner one has moved the item within
        // the outer ones. In a view 300 high, an item from 290 to 330 with the margin of 16 needs
        // 346, so the content moves on by 46.
        const QRectF r = item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height()));
        const Extent e = extentOf(flick, true);
        if (r.top() - kRevealMargin < 0)
            scrollTo(flick, true, e.position + r.top() - kRevealMargin);
        else if (r.bottom() + kRevealMargin > flick->height() && r.height() + 2 * kRevealMargin <= flick->height())
            scrollTo(flick, true, e.position + r.bottom() + kRevealMargin - flick->height());
        else if (r.bottom() > flick->height())
            scrollTo(flick, true, e.position + r.top() - kRevealMargin); // taller than the view: its top
    }
}

qreal DesktopScrolling::wheelStep(qreal viewport)
{
    // Never more than most of a short viewport, so nothing is skipped unseen.
    return std::min(kWheelLines * kLineStep, std::max(kLineStep, viewport * 0.8));
}

bool DesktopScrolling::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
        // Remembered for key(), whose events carry no position; the event itself goes on to the
        // items.
        m_pointer = static_cast<QMouseEvent *>(event)->scenePosition();
        return false;
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
        m_pointer = static_cast<QHoverEvent *>(event)->scenePosition();
        return false;
    case QEvent::Wheel:
        return wheel(static_cast<QWheelEvent *>(event));
    case QEvent::KeyPress:
        return key(static_cast<QKeyEvent *>(event));
    default:
        return false;
    }
}

bool DesktopScrolling::wheel(QWheelEvent *event)
{
    m_pointer = event->scenePosition();
    // A touchpad's pixel scrolling is already smooth and to scale; Flickable handles it.
    if (!event->pixelDelta().isNull() || event->angleDelta().isNull())
        return false;
    QPoint notches = event->angleDelta();
    // Shift turns a plain wheel sideways, as desktop scroll views do.
    if (notches.x() == 0 && (event->modifiers() & Qt::ShiftModifier))
        notches = QPoint(notches.y(), 0);
    const bool vertical = notches.y() != 0;
    // One notch is 120 units, and turning towards the user is negative: -120 gives an amount of
    // -1, which moves the content forward by one step. Finer wheels that send 60 move half a step.
    const qreal amount = (vertical ? notches.y() : notches.x()) / 120.0;
    QQuickItem *skip = nullptr;
    QQuickItem *layer = topLayer(m_window, &skip);
    QList<QQuickItem *> under;
    flickablesAt(layer, event->scenePosition(), skip, under);
    for (QQuickItem *flick : under) {
        if (!scrollable(flick, vertical))
            continue;
        const qreal step = wheelStep(vertical ? flick->height() : flick->width());
        // A Flickable already at its edge reports false, and the loop tries the next one outwards.
        if (scrollTo(flick, vertical, extentOf(flick, vertical).position - amount * step))
            return true;
    }
    // Nothing under the pointer can move that way: swallow it, or Flickable nudges anyway.
    return !under.isEmpty();
}

bool DesktopScrolling::key(QKeyEvent *event)
{
    static const QList<int> keys = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    // The sendEvent() below comes back through this filter; the flag lets that inner pass go
    // straight to the items instead of recursing. Keys with modifiers other than the keypad's are
    // left alone.
    if (m_delivering || !keys.contains(event->key()) || (event->modifiers() & ~Qt::KeypadModifier) != 0)
        return false;
    // Items first: a text field keeps Home and End, a list its arrows.
    m_delivering = true;
    // Cleared so that the accepted state after delivery tells whether an item used the key.
    event->setAccepted(false);
    QCoreApplication::sendEvent(m_window, event);
    m_delivering = false;
    // A modal pop-up that holds the focus itself takes every key so none leaks below it.
    const QQuickItem *focus = m_window->activeFocusItem();
    if (event->isAccepted() && !(focus && focus->inherits("QQuickPopupItem")))
        return true;

    QQuickItem *skip = nullptr;
    QQuickItem *layer = topLayer(m_window, &skip);
    QQuickItem *target = nullptr;
    // The focus may still sit behind an open pop-up, hence the test that the Flickable lies within
    // the layer. The walk starts at the focus item itself, which may be a Flickable.
    for (QQuickItem *item = m_window->activeFocusItem(); item && !target; item = item->parentItem())
        if (isFlickable(item) && within(item, layer) && scrollable(item, true))
            target = item;
    // Until a pointer event arrives the position is (-1, -1), outside the window's content, so
    // this choice is skipped.
    if (!target && layer->contains(layer->mapFromScene(m_pointer))) {
        QList<QQuickItem *> under;
        flickablesAt(layer, m_pointer, skip, under);
        for (QQuickItem *flick : under)
            if (scrollable(flick, true)) {
                target = flick;
                break;
            }
    }
    if (!target) {
        QList<QQuickItem *> all;
        allFlickables(layer, skip, all);
        qreal best = 0;
        // Last resort: the Flickable with the largest area. On a tie the first one found stays.
        for (QQuickItem *flick : all)
            if (scrollable(flick, true) && flick->width() * flick->height() > best) {
                best = flick->width() * flick->height();
                target = flick;
            }
    }
    // The items have already had this event, so it is reported as handled; returning false would
    // deliver it to them a second time.
    if (!target)
        return true;
    const Extent e = extentOf(target, true);
    // A page keeps one line of the old view for orientation: a height of 600 moves 560. A very low
    // view still moves a full line.
    const qreal page = std::max(kLineStep, target->height() - kLineStep);
    switch (event->key()) {
    case Qt::Key_Up:
        scrollTo(target, true, e.position - kLineStep);
        break;
    case Qt::Key_Down:
        scrollTo(target, true, e.position + kLineStep);
        break;
    case Qt::Key_PageUp:
        scrollTo(target, true, e.position - page);
        break;
    case Qt::Key_PageDown:
        scrollTo(target, true, e.position + page);
        break;
    case Qt::Key_Home:
        scrollTo(target, true, e.min);
        break;
    case Qt::Key_End:
        scrollTo(target, true, e.max);
        break;
    default:
        break;
    }
    event->accept();
    return true;
}

void MouseDragGuard::install(QQuickItem *flickable)
{
    // One guard per Flickable: only the guard that switched interactive off knows to switch it
    // back on.
    if (flickable->findChild<MouseDragGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new MouseDragGuard(flickable);
}

MouseDragGuard::MouseDragGuard(QQuickItem *flickable) : QObject(flickable), m_flickable(flickable)
{
    watch(flickable->window());
    connect(flickable, &QQuickItem::windowChanged, this, &MouseDragGuard::watch);
}

void MouseDragGuard::watch(QQuickWindow *window)
{
    // Must come before the filter moves: the button's release would go to the old window and no
    // longer be seen, leaving the Flickable switched off.
    release();
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void MouseDragGuard::release()
{
    // Turns interactive back on only if this guard turned it off, so a Flickable disabled by its
    // view stays disabled.
    if (!m_holding)
        return;
    m_holding = false;
    m_flickable->setProperty("interactive", true);
}

bool MouseDragGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Touch presses reach windows as synthesized mouse events too; only a real mouse counts.
        const bool realMouse = mouse->source() == Qt::MouseEventNotSynthesized && mouse->device()
            && mouse->device()->type() == QInputDevice::DeviceType::Mouse;
        // A further button during a hold changes nothing, and a Flickable that is not interactive
        // is never taken, since release() would switch it on.
        if (m_holding || !realMouse || !m_flickable->isVisible() || !m_flickable->property("interactive").toBool())
            break;
        const QPointF local = m_flickable->mapFromScene(mouse->scenePosition());
        if (!m_flickable->contains(local))
            break;
        m_holding = true;
        m_flickable->setProperty("interactive", false);
        break;
    }
    case QEvent::MouseButtonRelease:
        // buttons() lists those still down after this release, so with left and right both pressed
        // the hold lasts until the second one is up.
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            release();
        break;
    // A window that loses focus or is hidden may never receive the button's release, so the hold
    // ends here as well.
    case QEvent::FocusOut:
    case QEvent::Hide:
        release();
        break;
    default:
        break;
    }
    // Nothing is consumed: the press must still reach the views inside the Flickable.
    return false;
}

} // namespace tv
