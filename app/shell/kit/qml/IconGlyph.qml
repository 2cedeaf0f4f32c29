import QtQuick
import Tarnvale

// One glyph of the icon font, by code point.
Text {
    property int codePoint: 0
    property real size: 24

    text: Icons.glyph(codePoint)
    font.family: Icons.family
    font.pixelSize: Math.max(1, size)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
    textFormat: Text.PlainText
}
