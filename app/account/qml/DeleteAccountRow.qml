pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// One row of the account summary: tinted icon, label above value, an optional copy button.
Item {
    id: root
    readonly property var texts: Localization.texts
    property int icon: 0
    property string label
    property string value
    property color valueColor: AppTheme.onSurface
    property bool copyable: false
    signal copy()

    implicitHeight: Math.max(36, texts.implicitHeight) + 20

    Rectangle {
        id: iconCircle
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: 36
        radius: 18
        color: AppTheme.alpha(AppTheme.primary, 0.10)
        IconGlyph { anchors.centerIn: parent; codePoint: root.icon; size: 16; color: AppTheme.primary }
    }
    Column {
        id: texts
        anchors.left: iconCircle.right
        anchors.leftMargin: 12
        anchors.right: copyButton.visible ? copyButton.left : parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: root.label
            font.pixelSize: 12
            color: AppTheme.alpha(AppTheme.onSurface, 0.60)
            elide: Text.ElideRight
        }
        Text {
            objectName: root.objectName.length > 0 ? root.objectName + "-value" : ""
            width: parent.width
            text: root.value
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: root.valueColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Rectangle {
        id: copyButton
        visible: root.copyable
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        radius: 16
        color: copyArea.containsMouse ? AppTheme.alpha(AppTheme.primary, 0.10) : "transparent"
        IconGlyph { anchors.centerIn: parent; codePoint: 0xe14d; size: 16; color: AppTheme.primary }
        TapArea {
            label: root.texts ? root.texts.copy + ", " + root.label : root.label
            id: copyArea
            anchors.fill: parent
            onActivated: root.copy()
        }
    }
}
