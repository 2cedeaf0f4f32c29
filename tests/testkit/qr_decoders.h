#pragma once
// Reads a QR symbol from a picture with two unrelated decoders, ZXing and zbar: phones' scanners
// differ, and a symbol the app draws or saves has to be read by both at the size it has.
#include <QImage>
#include <QString>

namespace tv::test {

// The text of the QR symbol in `image`; empty when the decoder finds none.
QString decodeQrWithZxing(const QImage &image);
QString decodeQrWithZbar(const QImage &image);

} // namespace tv::test
