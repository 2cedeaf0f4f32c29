/*
 * Paints an item with the renderer's own QPainter. update() copies size, smoothing and the paint
 * function into the node, and render() later draws from those copies.
 */
#include "shell/kit/direct_paint_node.h"

#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QSGRendererInterface>

namespace tv {

void DirectPaintNode::render(const RenderState *state)
{
    auto *painter =
        static_cast<QPainter *>(m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
    if (!painter || !m_paint)
        return;
    // The painter is shared with the rest of the frame, so its state must be put back afterwards.
    painter->save();
    // The clip goes first: it is in the frame's coordinates, not the item's.
    if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
        painter->setClipRegion(*clip, Qt::IntersectClip);
    // Combined with the transform already set, not replacing it.
    painter->setTransform(matrix()->toTransform(), true);
    painter->setOpacity(inheritedOpacity());
    if (m_smooth)
        painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    m_paint(painter, m_size);
    painter->restore();
}

QSGNode *DirectPaintNode::update(QQuickItem *item, QSGNode *old, Paint paint)
{
    QQuickWindow *window = item->window();
    if (!window || window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        return nullptr;
    // Relies on old being null or a node made here earlier.
    auto *node = static_cast<DirectPaintNode *>(old);
    if (!node)
        node = new DirectPaintNode(window);
    node->m_size = item->size();
    node->m_smooth = item->antialiasing();
    node->m_paint = std::move(paint);
    // Requests a repaint even when only the paint function has changed.
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
}

} // namespace tv
