import QtQuick
import Tarnvale

// One order of the order history; `appear` runs 0 to 1 as the card fades and rises into place.
Rectangle {
    id: root
    property var order: ({})
    property real appear: 1
    readonly property color statusColor: order.neutral === false ? order.statusColor : AppTheme.onSurface
    signal tapped()

    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: AppTheme.surface
    border.width: 1
    border.color: AppTheme.alpha(AppTheme.outline, 0.10)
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
                color: AppTheme.alpha(root.statusColor, 0.05)
                IconGlyph { anchors.centerIn: parent; codePoint: root.order.statusIcon || 0; size: 24; color: root.statusColor }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 48 - parent.spacing
                spacing: 6
                Row {
                    width: parent.width
                    spacing: 8
                    Text {
                        objectName: "orders-card-title"
                        width: Math.min(implicitWidth, parent.width - (timeText.visible ? timeText.implicitWidth + 8 : 0))
                        text: root.order.title || ""
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: AppTheme.onSurface
                    }
                    Text {
                        id: timeText
                        objectName: "orders-card-time"
                        visible: (root.order.time || "").length > 0
                        text: "\u2022 " + (root.order.time || "")
                        font.pixelSize: 13
                        color: AppTheme.alpha(AppTheme.onSurface, 0.50)
                    }
                }
                Row {
                    width: parent.width
                    spacing: 6
                    IconGlyph { codePoint: 0xe54e; size: 14; color: AppTheme.alpha(AppTheme.onSurface, 0.50) }
                    Text {
                        width: parent.width - 20
                        text: root.order.id || ""
                        textFormat: Text.PlainText
                        // Set, so it mirrors: the id starts by its tag icon.
                        horizontalAlignment: Text.AlignLeft
                        maximumLineCount: 2
                        wrapMode: Text.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: 12
                        color: AppTheme.alpha(AppTheme.onSurface, 0.60)
                    }
                }
                Text {
                    // A store payment held for the order until the server credits it.
                    objectName: "orders-card-store-kept"
                    visible: text.length > 0
                    width: parent.width
                    text: root.order.storeKeptText || ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: "#FF9800"
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: AppTheme.alpha(AppTheme.outline, 0.10) }
        Item {
            width: parent.width
            height: Math.max(chip.height, amountText.implicitHeight)
            Rectangle {
                id: chip
                objectName: "orders-card-status"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: chipText.implicitWidth + 16
                height: chipText.implicitHeight + 6
                radius: 8
                color: AppTheme.alpha(root.statusColor, 0.10)
                Text {
                    id: chipText
                    anchors.centerIn: parent
                    text: root.order.statusLabel || ""
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.statusColor
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    id: amountText
                    objectName: "orders-card-amount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.order.amountText || ""
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    color: AppTheme.onSurface
                }
                IconGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: Icons.chevronRight
                    size: 16
                    color: AppTheme.alpha(AppTheme.onSurface, 0.40)
                }
            }
        }
    }
}
