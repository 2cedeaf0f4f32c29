import QtQuick
import Tarnvale

// A pill-shaped filter; its two looks cross over 200 ms.
Rectangle {
    id: root
    property string label
    property bool selected: false
    property var tapCallback: null
    property color selectedColor: AppTheme.alpha(AppTheme.primary, 0.15)
    readonly property var sm: ScreenScale.metrics
    readonly property var pad: sm.symmetricInsets(16, 8)
    signal tapped()

    implicitWidth: labelText.implicitWidth + pad.left + pad.right
    implicitHeight: labelText.implicitHeight + pad.top + pad.bottom
    radius: 20
    color: selected ? selectedColor : AppTheme.surface
    border.width: selected ? sm.size(1.5) : sm.size(1)
    border.color: selected ? AppTheme.primary : AppTheme.alpha(AppTheme.outline, 0.20)
    Behavior on color { ColorAnimation { duration: 200 } }
    Behavior on border.color { ColorAnimation { duration: 200 } }

    Text {
        id: labelText
        anchors.centerIn: parent
        text: root.label
        font.pixelSize: root.sm.fontSize(12)
        font.weight: root.selected ? Font.DemiBold : Font.Normal
        color: root.selected ? AppTheme.filterChipSelectedLabel : AppTheme.onSurface
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    TapArea {
        id: tapArea
        anchors.fill: parent
        hoverEnabled: false
        ringRadius: root.radius
        Accessible.name: root.label
        onActivated: {
            Kit.selectionFeedback()
            root.tapped()
            const cb = root.tapCallback
            if (typeof cb === "function")
                cb()
        }
    }
}
