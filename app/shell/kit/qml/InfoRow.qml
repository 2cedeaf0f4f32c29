import QtQuick
import Tarnvale

// A label and its value: label 2 parts at the start edge, value 3 parts at the end edge (by
// anchors, so a mirrored window puts the label on the right).
Item {
    id: root
    property string label
    property string value
    property Component valueView: null
    readonly property var sm: ScreenScale.metrics
    readonly property real gap: sm.size(16)
    readonly property real unit: (width - gap) / 5

    implicitWidth: 320
    implicitHeight: Math.max(labelText.implicitHeight, valueLoader.item ? (valueLoader.item as Item).implicitHeight : valueText.implicitHeight) + sm.size(8)

    Text {
        id: labelText
        objectName: "info-row-label"
        anchors.left: parent.left
        width: root.unit * 2
        horizontalAlignment: Text.AlignLeft
        text: root.label
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: AppTheme.onSurfaceVariant
    }
    Text {
        id: valueText
        objectName: "info-row-value"
        visible: root.valueView === null
        anchors.right: parent.right
        width: root.unit * 3
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignRight
        font.pixelSize: 14
        font.weight: Font.Medium
        color: AppTheme.onSurface
    }
    Loader {
        id: valueLoader
        anchors.right: parent.right
        width: root.unit * 3
        active: root.valueView !== null
        sourceComponent: root.valueView
    }
}
