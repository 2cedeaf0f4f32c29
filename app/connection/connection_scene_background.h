#pragma once
// The connection scene's backdrop: one flat colour per theme, repainted only when the theme's
// dark flag changes (a resize repaints too, as any item must).
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tv {

class ConnectionSceneBackgroundPainter : public QQuickPaintedItem {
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
    void paint(QPainter *painter) override;
    int paintCount() const { return m_paints; }

signals:
    void darkChanged();
    void circularChanged();

private:
    bool m_dark = false;
    bool m_circular = false;
    int m_paints = 0;
};

} // namespace tv
