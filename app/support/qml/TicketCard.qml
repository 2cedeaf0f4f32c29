import QtQuick
import Tarnvale

// One ticket of the list: unread dot, subject and number, status chip, content preview, date.
Rectangle {
    id: root
    required property int index
    required property string ticketId
    required property string idText
    required property string subject
    required property string preview
    required property string statusLabel
    required property color statusColor
    required property int statusIcon
    required property string date
    required property bool unread
    signal tapped()

    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: AppTheme.surface
    border.width: 1
    border.color: AppTheme.alpha(AppTheme.outline, 0.12)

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
        spacing: 10
        Item {
            width: parent.width
            height: Math.max(heading.implicitHeight, chip.implicitHeight)
            Rectangle {
                id: dot
                objectName: "ticket-unread-dot"
                visible: root.unread
                anchors.left: parent.left
                y: 6
                width: 8
                height: 8
                radius: 4
                color: AppTheme.error
            }
            Column {
                id: heading
                anchors.left: parent.left
                anchors.leftMargin: root.unread ? 16 : 0
                width: parent.width - anchors.leftMargin - chip.width - 12
                spacing: 2
                Text {
                    width: parent.width
                    text: root.subject
                    textFormat: Text.PlainText
                    // Set, so it mirrors: a Latin subject still starts at the reading start.
                    horizontalAlignment: Text.AlignLeft
                    font.pixelSize: 15
                    font.weight: root.unread ? Font.Bold : Font.DemiBold
                    color: AppTheme.onSurface
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    anchors.left: parent.left
                    text: root.idText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: AppTheme.alpha(AppTheme.onSurface, 0.5)
                }
            }
            TicketStatusChip {
                id: chip
                anchors.right: parent.right
                label: root.statusLabel
                tint: root.statusColor
                icon: root.statusIcon
            }
        }
        Text {
            width: parent.width
            visible: text.length > 0
            text: root.preview
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: 14
            color: AppTheme.alpha(AppTheme.onSurface, 0.7)
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
        Row {
            anchors.left: parent.left
            spacing: 6
            IconGlyph { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xe192; size: 14; color: AppTheme.alpha(AppTheme.onSurface, 0.4) }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.date
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: AppTheme.alpha(AppTheme.onSurface, 0.4)
            }
        }
    }
}
