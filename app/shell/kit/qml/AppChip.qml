import QtQuick
import Tarnvale

// The theme's chip: a pill of primary at 7 % (15 % when selected) with a 1-wide border of
// primary at 14 %, label weight 600 in on-surface; an optional leading icon.
Rectangle {
    id: root
    property string label
    property int icon: 0
    property bool selected: false
    property var tapCallback: null
    readonly property var sm: ScreenScale.metrics
    readonly property var pad: sm.symmetricInsets(12, 6)
    readonly property bool tappable: typeof tapCallback === "function"
    signal tapped()

    implicitWidth: content.implicitWidth + pad.left + pad.right
    implicitHeight: Math.max(sm.size(32), content.implicitHeight + pad.top + pad.bottom)
    radius: Math.min(AppTheme.chipRadius, height / 2)
    color: selected ? AppTheme.chipSelectedBackground : AppTheme.chipBackground
    border.width: 1
    border.color: AppTheme.chipBorder
    Behavior on color { ColorAnimation { duration: 200 } }

    InkHighlight {
        radius: root.radius
        visible: root.tappable
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    TapArea {
        id: tapArea
        anchors.fill: parent
        enabled: root.tappable
        hoverEnabled: root.tappable
        ringRadius: root.radius
        onActivated: {
            Kit.selectionFeedback()
            root.tapped()
            const cb = root.tapCallback
            if (typeof cb === "function")
                cb()
        }
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: root.icon !== 0 ? root.sm.size(6) : 0
        IconGlyph {
            visible: root.icon !== 0
            codePoint: root.icon
            size: root.sm.iconSize(16)
            color: AppTheme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "app-chip-label"
            text: root.label
            font.pixelSize: root.sm.fontSize(13)
            font.weight: AppTheme.chipLabelWeight
            color: AppTheme.onSurface
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
