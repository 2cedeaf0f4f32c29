import QtQuick
import Tarnvale

// A square check box in the theme's primary colour; `toggled` carries the new value.
Rectangle {
    id: root
    property bool checked: false
    // What a screen reader calls the box: the text beside it.
    property string label
    readonly property var sm: ScreenScale.metrics
    signal toggled(bool value)

    width: sm.size(22)
    height: width
    radius: sm.size(5)
    color: root.checked ? AppTheme.primary : "transparent"
    border.width: 2
    border.color: root.checked ? AppTheme.primary : AppTheme.outline

    IconGlyph {
        anchors.centerIn: parent
        visible: root.checked
        codePoint: 0xe5ca
        size: root.sm.iconSize(16)
        color: AppTheme.onPrimary
    }
    TapArea {
        label: root.label
        anchors.fill: parent
        anchors.margins: -6
        ringRadius: root.radius + 6
        ringGap: -3
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: root.checked
        onActivated: { Kit.selectionFeedback(); root.toggled(!root.checked) }
    }
}
