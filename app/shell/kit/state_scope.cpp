#include "shell/kit/state_scope.h"

#include <QQuickWindow>

namespace tv {

StateScope::StateScope(QQuickItem *parent) : QQuickItem(parent) {}

void StateScope::setHolder(QObject *holder)
{
    if (holder == m_holder)
        return;
    m_holder = holder;
    emit holderChanged();
}

// A scope is transparent to layout: its children fill it, as the screens beneath expect.
void StateScope::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    fitChildren();
}

void StateScope::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange)
        fitChildren();
}

void StateScope::fitChildren()
{
    for (QQuickItem *child : childItems())
        child->setSize(size());
}

QObject *viewParentOf(QObject *object)
{
    if (!object)
        return nullptr;
    // Views shown away from their opener (sheets on the overlay) name it.
    const int opener = object->metaObject()->indexOfProperty("viewOpener");
    if (opener >= 0) {
        if (QObject *o = object->metaObject()->property(opener).read(object).value<QObject *>())
            return o;
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        // A popup's item lives under the window overlay; its owner is the popup object.
        QObject *owner = item->parent();
        if (owner && !qobject_cast<QQuickItem *>(owner) && !qobject_cast<QWindow *>(owner) && owner->inherits("QQuickPopup"))
            return owner;
        if (item->parentItem())
            return item->parentItem();
        return owner;
    }
    // A popup (or any other non-visual object): the item it was declared in.
    return object->parent();
}

} // namespace tv
