#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

#include "shell/kit/qr_code.h"
#include "testkit/no_free_descriptors.h"

namespace {

QString decodeQrImage(const QImage &image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    const auto result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (!result.isValid())
        return {};
    return QString::fromStdString(ZXing::TextUtfEncoding::ToUtf8(result.text()));
}

} // namespace

TEST(QrCode, SymbolsDecodeBackToTheirText)
{
    const QString texts[] = {
        QStringLiteral("https://pay.tarnvale.example/p/ord-0001?x=1&y=%2F"),
        QStringLiteral("Join me: https://tarnvale.example/i/ÄB%20C — 邀请"),
    };
    for (const QString &text : texts) {
        const QImage image = tv::qrCodeImage(text, 4);
        ASSERT_FALSE(image.isNull()) << text.toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(decodeQrImage(image), text);
    }
}

TEST(QrCode, QuietZoneAndColours)
{
    const QImage image = tv::qrCodeImage(QStringLiteral("abc"), 3, Qt::darkBlue, Qt::yellow);
    ASSERT_FALSE(image.isNull());
    // Four modules of light colour around the symbol; the finder pattern starts right after.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_EQ(image.pixelColor(4 * 3 - 1, 4 * 3 - 1), QColor(Qt::yellow));
    EXPECT_EQ(image.pixelColor(4 * 3, 4 * 3), QColor(Qt::darkBlue));
}

TEST(QrCode, EmptyOrOversizedTextGivesNoSymbol)
{
    EXPECT_TRUE(tv::qrCodeImage(QString()).isNull());
    EXPECT_TRUE(tv::qrCodeImage(QString(8000, QLatin1Char('x'))).isNull());
}

// Each test runs in a process of its own, so the library is not loaded yet: a load that fails
// for want of a descriptor gives no symbol this once, and the next symbol loads it.
TEST(QrCode, ALibraryLoadThatFailedForAMomentIsTriedAgain)
{
    if (tv::test::NoFreeDescriptors::kMisleadsSanitizers)
        GTEST_SKIP() << tv::test::NoFreeDescriptors::kSkipped;
    QImage without;
    {
        tv::test::NoFreeDescriptors busy;
        without = tv::qrCodeImage(QStringLiteral("https://tarnvale.example/"), 4);
    }
    EXPECT_TRUE(without.isNull());
    const QImage image = tv::qrCodeImage(QStringLiteral("https://tarnvale.example/"), 4);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(decodeQrImage(image), QStringLiteral("https://tarnvale.example/"));
}
