#pragma once
// The connection scene's backdrop: one flat colour per theme, repainted only when the theme's
// dark flag changes (a resize repaints too, as any item must).
#include <QImage>
#include <QPainter>
#include <QtQml/qqmlregistration.h>

#include "shell/kit/owned_image_item.h"

namespace tv {

class ConnectionSceneBackgroundPainter : public tv::OwnedImageItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // Inside the round control the fill stops at the circle (Qt Quick clips only to rectangles).
    Q_PROPERTY(bool circular READ circular WRITE setCircular NOTIFY circularChanged)

public:
    static constexpr QRgb kLight = 0xFFDDF5FB;
    static constexpr QRgb kDark = 0xFF153E54;

    explicit ConnectionSceneBackgroundPainter(QQuickItem *parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool circular() const { return m_circular; }
    void setCircular(bool circular);
    // Fills the item's area from the painter's origin.
    void paint(QPainter *painter);
    int paintCount() const { return m_paints; }

signals:
    void darkChanged();
    void circularChanged();

protected:
    QImage makeImage(QRectF *target) override;

private:
    bool m_dark = false;
    bool m_circular = false;
    int m_paints = 0;
};

// One pose picture of the connect control, decoded at the width it is shown at. Qt Quick's own
// image loading never frees a decode it replaced or still held when the window went, so the
// scene decodes its vector pictures itself.
class ConnectionPosePicture : public tv::OwnedImageItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int decodeWidth READ decodeWidth WRITE setDecodeWidth NOTIFY decodeWidthChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit ConnectionPosePicture(QQuickItem *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    int decodeWidth() const { return m_decodeWidth; }
    void setDecodeWidth(int width);
    bool ready() const { return m_ready; }

signals:
    void sourceChanged();
    void decodeWidthChanged();
    void readyChanged();

protected:
    QImage makeImage(QRectF *target) override;

private:
    void decodeNow();
    QImage decode() const;

    QString m_source;
    int m_decodeWidth = 0;
    bool m_ready = false;
    // Decoded and not yet handed to the renderer.
    QImage m_image;
};

} // namespace tv
