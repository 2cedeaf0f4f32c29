#pragma once
// An item that shows one picture it makes itself. The picture goes to the renderer's texture and
// is not kept: a painted item holds its picture and the texture's copy of it, twice the memory.
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tv {

class OwnedImageItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit OwnedImageItem(QQuickItem *parent = nullptr);

protected:
    // A new picture is made for the next frame.
    void redraw();
    // The picture and the area of the item it fills (the whole item unless changed); a null
    // image shows nothing. Called while a frame is made, as a painted item's paint is.
    virtual QImage makeImage(QRectF *target) = 0;
    // Pixels a logical pixel of the window has.
    qreal pixelRatio() const;

    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    bool m_dirty = true;
};

} // namespace tv
