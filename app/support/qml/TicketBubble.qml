import QtQuick
import Tarnvale

// One message of a thread: the user's on the right, support's on the left, time underneath.
Item {
    id: root
    required property bool mine
    required property string txt
    required property string timeText
    property real maxBubbleWidth: width * 0.75
    readonly property var texts: Localization.texts

    implicitHeight: box.height + 4 + time.implicitHeight

    Rectangle {
        id: box
        anchors.right: root.mine ? parent.right : undefined
        anchors.left: root.mine ? undefined : parent.left
        width: Math.min(root.maxBubbleWidth, Math.max(label.implicitWidth, body.implicitWidth) + 28)
        height: content.implicitHeight + 24
        radius: 16
        color: root.mine ? AppTheme.alpha(AppTheme.primary, 0.10) : AppTheme.surface
        border.width: 1
        border.color: root.mine ? AppTheme.alpha(AppTheme.primary, 0.30) : AppTheme.alpha(AppTheme.outline, 0.20)
        // The lower corner on the bubble's own side is square.
        Rectangle {
            width: 16
            height: 16
            anchors.bottom: parent.bottom
            anchors.right: root.mine ? parent.right : undefined
            anchors.left: root.mine ? undefined : parent.left
            color: box.color
            border.width: 0
            Rectangle {
                width: 1
                height: parent.height
                anchors.right: root.mine ? parent.right : undefined
                anchors.left: root.mine ? undefined : parent.left
                color: box.border.color
            }
            Rectangle { width: parent.width; height: 1; y: parent.height - 1; color: box.border.color }
        }
        Column {
            id: content
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 8
            Row {
                id: label
                anchors.left: parent.left
                spacing: 6
                IconGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: root.mine ? Icons.person : 0xe311
                    size: 14
                    color: root.mine ? AppTheme.primary : AppTheme.alpha(AppTheme.onSurface, 0.6)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.mine ? root.texts.you : root.texts.supportSender
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.mine ? AppTheme.primary : AppTheme.alpha(AppTheme.onSurface, 0.6)
                }
            }
            Text {
                id: body
                anchors.left: parent.left
                width: Math.min(implicitWidth, root.maxBubbleWidth - 28)
                text: root.txt
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: AppTheme.onSurface
            }
        }
    }
    Text {
        id: time
        anchors.top: box.bottom
        anchors.topMargin: 4
        anchors.right: root.mine ? parent.right : undefined
        anchors.left: root.mine ? undefined : parent.left
        text: root.timeText
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: AppTheme.alpha(AppTheme.onSurface, 0.4)
    }
}
