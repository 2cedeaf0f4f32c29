#pragma once
// A painted item's picture painted straight into the software renderer's frame: no picture of
// the item's size (and a copy of it) is kept, where the item is large and rarely changes.
#include <functional>

#include <QSGRenderNode>
#include <QSizeF>

class QPainter;
class QQuickItem;
class QQuickWindow;

namespace tv {

class DirectPaintNode : public QSGRenderNode {
public:
    // Paints an area of the given size from the painter's origin. It holds what the item had at
    // the last sync and never reads the item (a render pass may run on another thread).
    using Paint = std::function<void(QPainter *, const QSizeF &)>;

    explicit DirectPaintNode(QQuickWindow *window) : m_window(window) {}

    void render(const RenderState *state) override;
    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return QRectF(QPointF(0, 0), m_size); }

    // For a painted item's updatePaintNode: under the software renderer, `old` (or a new node)
    // synced to paint `paint` at the item's size; nullptr under any other renderer, where the
    // item's own painted picture is used.
    static QSGNode *update(QQuickItem *item, QSGNode *old, Paint paint);

private:
    QQuickWindow *m_window; // owns the scene graph, so it outlives the node
    QSizeF m_size;
    bool m_smooth = true;
    Paint m_paint;
};

} // namespace tv
