pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// One device of the devices page; `appear` runs 0 to 1 as the card fades and rises into place.
Rectangle {
    id: root
    property var device: ({})
    property real appear: 1
    readonly property var texts: Localization.texts
    readonly property bool current: device.current === true
    signal tapped()

    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: AppTheme.surface
    border.width: 1
    border.color: current ? AppTheme.alpha(AppTheme.primary, 0.30) : AppTheme.alpha(AppTheme.outline, 0.10)
    opacity: appear
    transform: Translate { y: 20 * (1 - root.appear) }

    InkHighlight { radius: root.radius; pressed: tapArea.pressed; hovered: tapArea.containsMouse }
    TapArea {
        id: tapArea
        anchors.fill: parent
        onActivated: root.tapped()
    }
    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12
        Row {
            width: parent.width
            spacing: 14
            Rectangle {
                width: 48
                height: 48
                radius: 12
                color: AppTheme.alpha(AppTheme.primary, 0.10)
                IconGlyph { anchors.centerIn: parent; codePoint: root.device.icon || 0; size: 24; color: AppTheme.primary }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 48 - parent.spacing
                spacing: 4
                Row {
                    spacing: 8
                    width: parent.width
                    Text {
                        width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                        text: root.device.name || ""
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: AppTheme.onSurface
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        id: badge
                        objectName: "devices-current-badge"
                        visible: root.current
                        width: badgeText.implicitWidth + 14
                        height: badgeText.implicitHeight + 4
                        radius: 8
                        color: AppTheme.alpha(AppTheme.primary, 0.12)
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: root.texts.currentDevice
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: AppTheme.primary
                        }
                    }
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft  // the start edge, also when mirrored
                    text: root.device.label || ""
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: AppTheme.alpha(AppTheme.onSurface, 0.50)
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: AppTheme.alpha(AppTheme.outline, 0.10) }
        Item {
            width: parent.width
            height: labelText.implicitHeight
            Text {
                id: labelText
                anchors.left: parent.left
                text: root.device.label || ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: AppTheme.alpha(AppTheme.onSurface, 0.60)
            }
            IconGlyph {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                codePoint: Icons.chevronRight
                size: 16
                color: AppTheme.alpha(AppTheme.onSurface, 0.40)
            }
        }
    }
}
