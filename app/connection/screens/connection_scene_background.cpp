/*
 * Supplies two images for the connection scene through OwnedImageItem: a flat fill in the theme's
 * colour, as a rectangle or an ellipse, and a pose picture scaled to a given width. The setters
 * ignore an unchanged value and otherwise signal and redraw. The pose is decoded as soon as its
 * source or width changes, then moved out in makeImage, so the item keeps no copy after the
 * hand-over.
 */
#include "connection/screens/connection_scene_background.h"

#include <QImageReader>
#include <QPainter>

namespace tv {

ConnectionSceneBackgroundPainter::ConnectionSceneBackgroundPainter(QQuickItem *parent) : OwnedImageItem(parent) {}

void ConnectionSceneBackgroundPainter::setCircular(bool circular)
{
    if (circular == m_circular)
        return;
    m_circular = circular;
    emit circularChanged();
    redraw();
}

void ConnectionSceneBackgroundPainter::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    redraw();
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

QImage ConnectionSceneBackgroundPainter::makeImage(QRectF *target)
{
    const qreal ratio = pixelRatio();
    // The image is sized in device pixels while paint works in item units: 100 x 100 at ratio 2
    // gives 200 x 200 pixels, and setDevicePixelRatio makes the painter scale to match.
    const QSize size = (target->size() * ratio).toSize();
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the ellipse does not cover the corners.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    paint(&painter);
    return image;
}

ConnectionPosePicture::ConnectionPosePicture(QQuickItem *parent) : OwnedImageItem(parent) {}

void ConnectionPosePicture::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    decodeNow();
}

void ConnectionPosePicture::setDecodeWidth(int width)
{
    if (width == m_decodeWidth)
        return;
    m_decodeWidth = width;
    emit decodeWidthChanged();
    decodeNow();
}

void ConnectionPosePicture::decodeNow()
{
    const bool wasReady = m_ready;
    m_image = decode();
    // Stays true after the picture is handed over, which lets makeImage tell a spent picture from
    // a failed decode.
    m_ready = !m_image.isNull();
    if (wasReady != m_ready)
        emit readyChanged();
    redraw();
}

QImage ConnectionPosePicture::decode() const
{
    if (m_source.isEmpty() || m_decodeWidth <= 0)
        return {};
    // "qrc:/x" names the resource ":/x".
    QImageReader reader(m_source.startsWith(u"qrc:") ? m_source.mid(3) : m_source);
    QSize size = reader.size();
    if (size.isValid()) {
        // The width bounds both sides: at 200, an 800 x 400 picture becomes 200 x 100 and a 400 x
        // 800 one 100 x 200. If the reader cannot tell the size, the picture is read unscaled.
        size.scale(m_decodeWidth, m_decodeWidth, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    return reader.read();
}

QImage ConnectionPosePicture::makeImage(QRectF *target)
{
    // A picture handed over before is decoded again only when the renderer lost it.
    QImage image = m_image.isNull() && m_ready ? decode() : std::move(m_image);
    // Makes the member definitely null after the move, as the test above needs on the next call.
    m_image = QImage();
    if (image.isNull())
        return {};
    QSizeF size = image.size();
    // Fits the picture into the item and centres it: 200 x 100 in a 300 x 300 item is shown as 300
    // x 150, 75 from the top.
    size.scale(width(), height(), Qt::KeepAspectRatio);
    *target = QRectF((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    return image;
}

} // namespace tv
