/*
 * Turns the image a subclass makes into a scene graph texture node and rebuilds that node only
 * when the dirty flag is set. redraw sets the flag and schedules an update; changes of size,
 * window and pixel ratio go through it. updatePaintNode clears the flag and otherwise hands back
 * the node it was given.
 */
#include "shell/kit/owned_image_item.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace tv {

OwnedImageItem::OwnedImageItem(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void OwnedImageItem::redraw()
{
    m_dirty = true;
    update();
}

qreal OwnedImageItem::pixelRatio() const { return window() ? window()->effectiveDevicePixelRatio() : 1.0; }

QSGNode *OwnedImageItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // A node kept from an earlier frame already holds the picture.
    if (old && !m_dirty)
        return old;
    m_dirty = false;
    // The old node goes before the new picture is made, so two textures are not held at once. Each
    // null return below then leaves the item showing nothing.
    delete old;
    QRectF target(0, 0, width(), height());
    QImage image = makeImage(&target);
    if (image.isNull() || target.isEmpty() || !window())
        return nullptr;
    QSGTexture *texture = window()->createTextureFromImage(image);
    image = QImage();
    if (!texture)
        return nullptr;
    QSGImageNode *node = window()->createImageNode();
    // The node deletes its texture with itself, which the delete above relies on.
    node->setOwnsTexture(true);
    node->setTexture(texture);
    node->setRect(target);
    node->setFiltering(QSGTexture::Linear);
    return node;
}

void OwnedImageItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        redraw();
}

void OwnedImageItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // Another window (or its pixel ratio) needs a picture of its own.
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        redraw();
}

} // namespace tv
