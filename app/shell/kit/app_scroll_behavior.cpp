#include "shell/kit/app_scroll_behavior.h"

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

namespace tv {

bool AppScrollBehavior::apply(QObject *flickable, QObject *physics)
{
    auto *item = qobject_cast<QQuickItem *>(flickable);
    if (!item || !item->inherits("QQuickFlickable"))
        return false;
    const bool damped = qobject_cast<EdgeDampedScrollPhysics *>(physics) != nullptr;
    item->setProperty("boundsBehavior", damped ? EdgeDampedScrollPhysics::kBoundsBehavior : kStopAtBounds);
    item->setProperty("boundsMovement", damped ? EdgeDampedScrollPhysics::kBoundsMovement : kStopAtBounds);
    MouseDragGuard::install(item);
    return true;
}

void MouseDragGuard::install(QQuickItem *flickable)
{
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
    release();
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void MouseDragGuard::release()
{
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
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            release();
        break;
    case QEvent::FocusOut:
    case QEvent::Hide:
        release();
        break;
    default:
        break;
    }
    return false;
}

} // namespace tv
