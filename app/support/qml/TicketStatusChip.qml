import QtQuick
import Tarnvale

// A ticket's status: its icon and label in the status colour on a light wash of it.
Rectangle {
    id: root
    property string label
    property color tint: "#9E9E9E"
    property int icon: 0

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: 8
    color: AppTheme.alpha(tint, 0.10)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        IconGlyph { anchors.verticalCenter: parent.verticalCenter; codePoint: root.icon; size: 14; color: root.tint }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Bold
            color: root.tint
        }
    }
}
