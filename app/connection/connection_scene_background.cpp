/*
 * Paints the connection scene's two items: a flat backdrop, as a rectangle or an ellipse, and a
 * picture fitted into its item and centred. The setters ignore unchanged values; the backdrop's
 * ask only for a repaint, while the picture's decode anew first, so painting just draws the image
 * already held.
 */
#include "connection/connection_scene_background.h"

#include <QImageReader>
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
    // Without this the default pen would outline the ellipse.
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawEllipse(area);
}

ConnectionPosePicture::ConnectionPosePicture(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ConnectionPosePicture::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    decode();
}

void ConnectionPosePicture::setDecodeWidth(int width)
{
    if (width == m_decodeWidth)
        return;
    m_decodeWidth = width;
    emit decodeWidthChanged();
    decode();
}

void ConnectionPosePicture::decode()
{
    const bool wasReady = ready();
    // Dropped first, so an empty source, a zero width or a failed read leaves no picture instead
    // of the previous one.
    m_image = QImage();
    if (!m_source.isEmpty() && m_decodeWidth > 0) {
        // "qrc:/x" names the resource ":/x".
        QImageReader reader(m_source.startsWith(u"qrc:") ? m_source.mid(3) : m_source);
        // The width bounds both sides: with 300, a 1200x600 picture is decoded at 300x150 and a
        // 600x1200 one at 150x300. When the reader cannot tell the size beforehand, the picture is
        // decoded unscaled.
        QSize size = reader.size();
        if (size.isValid()) {
            size.scale(m_decodeWidth, m_decodeWidth, Qt::KeepAspectRatio);
            reader.setScaledSize(size);
        }
        m_image = reader.read();
    }
    if (wasReady != ready())
        emit readyChanged();
    update();
}

void ConnectionPosePicture::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    // A 300x150 image in a 200x200 item becomes 200x100, drawn 50 down from the top.
    QSizeF size = m_image.size();
    size.scale(width(), height(), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}

} // namespace tv
