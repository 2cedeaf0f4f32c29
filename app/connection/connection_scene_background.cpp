#include "connection/connection_scene_background.h"

#include <QPainter>

namespace tv {

ConnectionSceneBackgroundPainter::ConnectionSceneBackgroundPainter(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ConnectionSceneBackgroundPainter::setCircular(bool circular)
{
    if (circular == m_circular)
        return;
    m_circular = circular;
    emit circularChanged();
    update();
}

void ConnectionSceneBackgroundPainter::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    update();
}

void ConnectionSceneBackgroundPainter::paint(QPainter *painter)
{
    ++m_paints;
    const QColor colour = QColor::fromRgba(m_dark ? kDark : kLight);
    const QRectF area(0, 0, width(), height());
    if (!m_circular) {
        painter->fillRect(area, colour);
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawEllipse(area);
}

} // namespace tv
