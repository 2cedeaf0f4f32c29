// zbar first: its C++ wrappers do not compile after some of the other headers' macros.
#include <zbar.h>

#include "testkit/qr_decoders.h"

#include <QByteArray>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

namespace tv::test {

QString decodeQrWithZxing(const QImage &image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the pixels, so `gray` has to outlive the read. QImage pads rows to a
    // multiple of four bytes, so the stride is passed too: a 101-pixel row takes 104 bytes.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    const auto result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return result.isValid() ? QString::fromStdString(ZXing::TextUtfEncoding::ToUtf8(result.text())) : QString();
}

QString decodeQrWithZbar(const QImage &image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // zbar reads rows packed without padding.
    QByteArray packed;
    packed.reserve(gray.width() * gray.height());
    for (int y = 0; y < gray.height(); ++y)
        packed.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());
    zbar::ImageScanner scanner;
    // ZBAR_NONE addresses every symbology at once, so this has to come before QR is switched on;
    // the other way round nothing would be enabled.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Y800 is one brightness byte per pixel. The frame does not copy the bytes, so `packed` must
    // stay alive and unchanged until the symbols are read.
    zbar::Image frame(unsigned(gray.width()), unsigned(gray.height()), "Y800", packed.constData(), unsigned(packed.size()));
    // Zero means no symbol and a negative value a failed scan; both give an empty string.
    if (scanner.scan(frame) <= 0)
        return {};
    for (auto symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol)
        if (symbol->get_type() == zbar::ZBAR_QRCODE)
            return QString::fromStdString(symbol->get_data());
    return {};
}

} // namespace tv::test
