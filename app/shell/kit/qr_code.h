#pragma once
// QR symbols for links the user scans with a phone (payment pages, invitations).
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tv {

// The symbol of `text` (UTF-8, error correction M), `scale` pixels per module, with the four-module
// quiet zone scanners need. A null image when the text is empty or too long for a symbol.
QImage qrCodeImage(const QString &text, int scale = 8, const QColor &dark = Qt::black, const QColor &light = Qt::white);

// Draws the symbol of `text` to fill the item, module edges kept sharp. A symbol with a picture
// laid over its middle needs the high error correction to stay readable.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(ErrorCorrection errorCorrection READ errorCorrection WRITE setErrorCorrection NOTIFY textChanged)
    // Modules of light margin drawn around the symbol; 0 where the item sits on a light area.
    Q_PROPERTY(int quietZone READ quietZone WRITE setQuietZone NOTIFY textChanged)
    Q_PROPERTY(QColor darkColor READ darkColor WRITE setDarkColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor lightColor READ lightColor WRITE setLightColor NOTIFY colorsChanged)
    // Modules as dots and the three finder eyes as rounded rings around a dot, for branded posters.
    Q_PROPERTY(bool round READ round WRITE setRound NOTIFY colorsChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
    // Modules across the drawn symbol with its quiet zone (0 when there is none), so a view can
    // size it to whole pixels a module.
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

public:
    enum ErrorCorrection { Low, Medium, Quartile, High };
    Q_ENUM(ErrorCorrection)

    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor darkColor() const { return m_dark; }
    void setDarkColor(const QColor &color);
    QColor lightColor() const { return m_light; }
    void setLightColor(const QColor &color);
    ErrorCorrection errorCorrection() const { return m_level; }
    void setErrorCorrection(ErrorCorrection level);
    int quietZone() const { return m_quietZone; }
    void setQuietZone(int modules);
    bool round() const { return m_round; }
    void setRound(bool round);
    bool valid() const { return !m_symbol.isNull(); }
    int modules() const { return m_symbol.width(); }

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void colorsChanged();

private:
    void rebuild();
    void paintRound(QPainter *painter) const;

    QString m_text;
    QColor m_dark = Qt::black;
    QColor m_light = Qt::white;
    ErrorCorrection m_level = Medium;
    int m_quietZone = 4;
    bool m_round = false;
    QImage m_symbol; // one pixel per module
};

} // namespace tv
