import QtQuick
import Tarnvale

// A plain text button of a dialog: bold label in the primary colour.
Rectangle {
    id: root
    property string label
    readonly property var sm: ScreenScale.metrics
    signal clicked()

    implicitWidth: labelText.implicitWidth + 2 * sm.size(16)
    implicitHeight: sm.size(40)
    radius: AppTheme.textButtonRadius
    color: tapArea.pressed ? AppTheme.alpha(AppTheme.primary, 0.14)
         : tapArea.containsMouse ? AppTheme.alpha(AppTheme.primary, 0.07) : "transparent"

    Text {
        id: labelText
        anchors.centerIn: parent
        text: root.label
        color: AppTheme.primary
        font.pixelSize: root.sm.bodyFontSize()
        font.weight: AppTheme.buttonLabelWeight
        textFormat: Text.PlainText
    }
    TapArea {
        id: tapArea
        anchors.fill: parent
        ringRadius: root.radius
        Accessible.name: root.label
        onActivated: root.clicked()
    }
}
