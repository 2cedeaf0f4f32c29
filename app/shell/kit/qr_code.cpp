/*
 * Turns text into a QR symbol through libqrencode and shows it either as a plain image or as a Qt
 * Quick item. Both ways share one routine that yields an image with a single pixel per module,
 * margin included; enlarging comes afterwards. The item keeps that image, builds it anew when the
 * text, a colour, the error correction or the margin changes, and paints from it as squares or as
 * dots. A failed load or encode ends as a null image, for which the item paints nothing.
 */
#include "shell/kit/qr_code.h"

#include <algorithm>
#include <mutex>

#include <dlfcn.h>

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include "core/log.h"

namespace tv {

namespace {

constexpr int kQuietZoneModules = 4;

// libqrencode is loaded when the first symbol is made: most runs show none. A load that failed
// (no free descriptor for a moment) is tried again at the next symbol.
struct Encoder {
    QRcode *(*encode)(int size, const unsigned char *data, int version, QRecLevel level) = nullptr;
    void (*release)(QRcode *code) = nullptr;
};

// The lock covers the whole load, so two threads cannot fill the shared copy at once. It is
// written only when both symbols were found, so a non-null encode implies a non-null release.
// Callers get their own copy and use it after the lock is gone.
Encoder encoder()
{
    static std::mutex lock;
    static Encoder loaded;
    const std::lock_guard<std::mutex> held(lock);
    if (loaded.encode)
        return loaded;
    Encoder out;
    if (void *library = dlopen(TARNVALE_QRENCODE_SONAME, RTLD_NOW | RTLD_LOCAL)) {
        out.encode = reinterpret_cast<decltype(out.encode)>(dlsym(library, "QRcode_encodeData"));
        out.release = reinterpret_cast<decltype(out.release)>(dlsym(library, "QRcode_free"));
    }
    if (!out.encode || !out.release) {
        // dlerror returns null when no error is pending; the log then names the library instead.
        const char *why = dlerror();
        devLog(lcShell(),
               QStringLiteral("[QrCode] no QR symbols: ") + QString::fromLocal8Bit(why ? why : TARNVALE_QRENCODE_SONAME));
        return {};
    }
    loaded = out;
    return loaded;
}

QImage qrModuleImage(const QString &text, const QColor &dark, const QColor &light, QRecLevel level = QR_ECLEVEL_M,
                     int quietZone = kQuietZoneModules)
{
    if (text.isEmpty())
        return {};
    const Encoder qr = encoder();
    if (!qr.encode)
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that holds the data. The result is owned
    // here and must go back through the library's own release.
    QRcode *code = qr.encode(int(utf8.size()), reinterpret_cast<const unsigned char *>(utf8.constData()), 0, level);
    if (!code)
        return {};
    // The margin counts on both sides: 21 modules with a zone of 4 give a 29 by 29 image.
    const int side = code->width + 2 * quietZone;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(light);
    const QRgb darkRgb = dark.rgb();
    for (int y = 0; y < code->width; ++y) {
        const unsigned char *row = code->data + y * code->width;
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit tells dark from light; the higher bits describe the module's part in
            // the symbol.
            if (row[x] & 1)
                image.setPixel(x + quietZone, y + quietZone, darkRgb);
        }
    }
    qr.release(code);
    return image;
}

} // namespace

QImage qrCodeImage(const QString &text, int scale, const QColor &dark, const QColor &light)
{
    const QImage modules = qrModuleImage(text, dark, light);
    if (modules.isNull() || scale <= 1)
        return modules;
    // The fast transformation repeats pixels instead of blending them: 29 modules at scale 8
    // become 232 pixels with hard edges.
    return modules.scaled(modules.width() * scale, modules.height() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Rebuilt before the signal, because its handlers may read valid and modules, which come from
    // the new symbol.
    rebuild();
    emit textChanged();
}

void QrCodeItem::setDarkColor(const QColor &color)
{
    if (color == m_dark)
        return;
    m_dark = color;
    // The colours are baked into the cached image, so a repaint alone would still show the old
    // one.
    rebuild();
    emit colorsChanged();
}

void QrCodeItem::setLightColor(const QColor &color)
{
    if (color == m_light)
        return;
    m_light = color;
    rebuild();
    emit colorsChanged();
}

void QrCodeItem::setErrorCorrection(ErrorCorrection level)
{
    if (level == m_level)
        return;
    m_level = level;
    rebuild();
    // Shares the text's signal: a higher level can need a larger symbol, which changes modules.
    emit textChanged();
}

void QrCodeItem::setQuietZone(int modules)
{
    // Clamped before the comparison, so a negative value on a zone of 0 changes nothing.
    modules = std::max(0, modules);
    if (modules == m_quietZone)
        return;
    m_quietZone = modules;
    rebuild();
    emit textChanged();
}

void QrCodeItem::setRound(bool round)
{
    if (round == m_round)
        return;
    m_round = round;
    setAntialiasing(round);
    // Both styles paint from the same cached image, so a repaint is enough.
    update();
    emit colorsChanged();
}

void QrCodeItem::rebuild()
{
    // Indexed by ErrorCorrection, so the order must match that enum.
    static constexpr QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    m_symbol = qrModuleImage(m_text, m_dark, m_light, levels[m_level], m_quietZone);
    update();
}

void QrCodeItem::paintRound(QPainter *painter) const
{
    const int side = m_symbol.width();
    const int symbol = side - 2 * m_quietZone;
    const qreal unit = std::min(width(), height()) / side;
    const QPointF origin((width() - unit * side) / 2, (height() - unit * side) / 2);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->fillRect(QRectF(origin, QSizeF(unit * side, unit * side)), m_light);
    // The three 7-module finder patterns, by their top-left module.
    const QPoint eyes[] = {{0, 0}, {symbol - 7, 0}, {0, symbol - 7}};
    const auto inEye = [&eyes](int x, int y) {
        for (const QPoint &e : eyes)
            if (x >= e.x() && x < e.x() + 7 && y >= e.y() && y < e.y() + 7)
                return true;
        return false;
    };
    // The cached image is opaque RGB32, so its pixels are compared with the colour's rgb(), which
    // carries no alpha either.
    const QRgb dark = m_dark.rgb();
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_dark);
    for (int y = 0; y < symbol; ++y) {
        for (int x = 0; x < symbol; ++x) {
            if (inEye(x, y) || m_symbol.pixel(x + m_quietZone, y + m_quietZone) != dark)
                continue;
            const QPointF centre = origin + QPointF((x + m_quietZone + 0.5) * unit, (y + m_quietZone + 0.5) * unit);
            painter->drawEllipse(centre, 0.46 * unit, 0.46 * unit);
        }
    }
    // Each eye: a rounded square ring one module wide and a dot of three modules inside. Corners
    // of 2.5 modules look round, yet keep the straight edges that zbar fits the module grid to
    // (true circles there fail it at some sizes).
    constexpr qreal kEyeCorner = 2.5;
    for (const QPoint &e : eyes) {
        const QPointF corner = origin + QPointF((e.x() + m_quietZone) * unit, (e.y() + m_quietZone) * unit);
        QPainterPath ring;
        ring.addRoundedRect(QRectF(corner, QSizeF(7 * unit, 7 * unit)), kEyeCorner * unit, kEyeCorner * unit);
        QPainterPath inside;
        // One module further in with a radius one module smaller, which keeps the ring equally
        // thick round its corners.
        inside.addRoundedRect(QRectF(corner + QPointF(unit, unit), QSizeF(5 * unit, 5 * unit)), (kEyeCorner - 1) * unit,
                              (kEyeCorner - 1) * unit);
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_dark);
        painter->drawPath(ring.subtracted(inside));
        // The dot spans modules 2 to 5 of the eye and the ring's hole 1 to 6, leaving one light
        // module between them.
        painter->drawEllipse(corner + QPointF(3.5 * unit, 3.5 * unit), 1.5 * unit, 1.5 * unit);
    }
}

void QrCodeItem::paint(QPainter *painter)
{
    // Also keeps a zero symbol width out of the divisions here and in paintRound.
    if (m_symbol.isNull())
        return;
    if (m_round) {
        paintRound(painter);
        return;
    }
    // Whole pixels per module, centred: a fractional scale would blur module edges.
    const int side = int(std::min(width(), height()));
    // Integer division drops the remainder: 300 pixels for 29 modules give scale 10, 290 drawn and
    // 5 left on each side.
    const int scale = std::max(1, side / m_symbol.width());
    const int drawn = scale * m_symbol.width();
    const QRect target(int((width() - drawn) / 2), int((height() - drawn) / 2), drawn, drawn);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, m_symbol);
}

} // namespace tv
