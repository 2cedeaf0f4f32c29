// The start-up screen's backdrop is painted in bands; it must look like one gradient fill with
// whole lines over it, with no seam, gap or doubled line where the bands meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QImage>
#include <QPainter>

#include "root/landing_screen.h"

using namespace tv;

namespace {

QColor mixed(const QColor &base, const QColor &top, qreal alpha)
{
    return QColor::fromRgbF(base.redF() + (top.redF() - base.redF()) * alpha,
                            base.greenF() + (top.greenF() - base.greenF()) * alpha,
                            base.blueF() + (top.blueF() - base.blueF()) * alpha);
}

// The picture in one pass: the whole gradient, then each line from the top edge to the bottom.
void paintInOnePass(QPainter &painter, qreal w, qreal h, bool dark, const QColor &accent)
{
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, dark ? QColor(0x07, 0x1B, 0x25) : QColor(0xFF, 0xFE, 0xFB));
    gradient.setColorAt(1, dark ? mixed(QColor(0x09, 0x16, 0x1C), accent, 0.16) : mixed(Qt::white, accent, 0.12));
    painter.fillRect(QRectF(0, 0, w, h), gradient);
    QColor line = accent;
    line.setAlphaF(dark ? 0.13 : 0.10);
    painter.setPen(QPen(line, 1));
    for (int k = -10; k <= 19; ++k)
        painter.drawLine(QPointF(100.0 * k, 0), QPointF(100.0 * k - 0.5 * h, h));
}

QImage blank(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

int largestDifference(const QImage &a, const QImage &b, QPoint *where)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                                    std::abs(qAlpha(p) - qAlpha(q))});
            if (d > worst) {
                worst = d;
                *where = QPoint(x, y);
            }
        }
    return worst;
}

} // namespace

TEST(LandingBackdrop, BandsPaintTheSamePictureAsOnePass)
{
    struct Case {
        qreal w, h;
        bool dark;
    };
    // The benchmark window, a height that is a whole number of bands, one shorter than a band,
    // and a fractional size.
    const Case cases[] = {{836, 517, false}, {836, 517, true}, {800, 480, false}, {300, 20, true}, {641.5, 399.5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.dark ? " dark" : " light"));
        LandingBackdropPainter item;
        item.setSize(QSizeF(c.w, c.h));
        item.setDark(c.dark);
        const QSize pixels(int(std::ceil(c.w)), int(std::ceil(c.h)));

        QImage banded = blank(pixels);
        {
            QPainter painter(&banded);
            painter.setRenderHint(QPainter::Antialiasing);
            item.paint(&painter);
            EXPECT_FALSE(painter.hasClipping());
        }
        QImage reference = blank(pixels);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing);
            paintInOnePass(painter, c.w, c.h, c.dark, item.accent());
        }
        QPoint where;
        EXPECT_LE(largestDifference(banded, reference, &where), 1) << "at " << where.x() << "," << where.y();
    }
}

TEST(LandingBackdrop, PaintingKeepsTheCallersClip)
{
    LandingBackdropPainter item;
    item.setSize(QSizeF(200, 100));
    QImage image = blank(QSize(200, 100));
    QPainter painter(&image);
    painter.setClipRect(QRect(10, 10, 50, 50));
    item.paint(&painter);
    EXPECT_TRUE(painter.hasClipping());
    EXPECT_EQ(painter.clipBoundingRect().toRect(), QRect(10, 10, 50, 50));
    painter.end();
    // Nothing outside the caller's clip was painted.
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(image.pixel(100, 80)), 0);
    EXPECT_EQ(qAlpha(image.pixel(30, 30)), 255);
}
