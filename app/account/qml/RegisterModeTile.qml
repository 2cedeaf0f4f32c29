import QtQuick
import Tarnvale

// One sign-up mode of the registration form: filled in the primary colour while chosen.
Rectangle {
    id: tile
    property bool current: false
    property int glyph: 0
    property string label
    readonly property var sm: ScreenScale.metrics
    signal clicked()

    height: sm.size(48)
    radius: sm.size(12)
    color: current ? AppTheme.primary : AppTheme.surface
    border.width: 1
    border.color: AppTheme.primary

    Row {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, tile.width - tile.sm.size(16))
        spacing: tile.sm.size(8)
        IconGlyph {
            id: tileIcon
            anchors.verticalCenter: parent.verticalCenter
            codePoint: tile.glyph
            size: tile.sm.iconSize(20)
            color: tile.current ? AppTheme.onPrimary : AppTheme.primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, tile.width - tile.sm.size(16) - tileIcon.width - parent.spacing)
            text: tile.label
            color: tile.current ? AppTheme.onPrimary : AppTheme.primary
            font.pixelSize: 14
            font.bold: true
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
    }
    TapArea {
        anchors.fill: parent
        ringRadius: tile.radius
        Accessible.name: tile.label
        onActivated: tile.clicked()
    }
}
