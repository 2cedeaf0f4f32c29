import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// Shown when connecting takes longer than usual: why, and that it is still going on.
Popup {
    id: dialog
    objectName: "connect-wait-dialog"
    property string title
    property string message
    property string closeTooltip
    readonly property var sm: ScreenScale.metrics

    modal: true
    dim: true
    padding: sm.size(20)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape reaches a pop-up only while it holds the focus.
    focus: true
    width: parent ? Math.min(380, parent.width - 48) : 380
    readonly property real maxHeight: parent ? Math.min(parent.height * 0.6, 460) : 460
    height: body.implicitHeight + topPadding + bottomPadding
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    background: Rectangle {
        radius: 16
        color: AppTheme.dialogBackground
        border.width: 1
        border.color: AppTheme.dialogBorder
    }

    // A child of the default content item: ids inside a deferred contentItem would not be.
    Column {
        id: body
        width: dialog.availableWidth
        spacing: dialog.sm.size(8)
        Item {
            id: header
            width: parent.width
            height: Math.max(titleText.implicitHeight, 32)
            IconGlyph {
                id: infoIcon
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                codePoint: Icons.infoCircle
                size: 24
                color: AppTheme.primary
            }
            Text {
                id: titleText
                objectName: "connect-wait-title"
                anchors.left: infoIcon.right
                anchors.leftMargin: 12
                anchors.right: closeButton.left
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.title
                wrapMode: Text.Wrap
                font.pixelSize: dialog.sm.fontSize(22)
                font.weight: Font.Bold
                color: AppTheme.onSurface
                textFormat: Text.PlainText
            }
            Rectangle {
                id: closeButton
                objectName: "connect-wait-close"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                radius: 16
                color: closeArea.containsMouse ? AppTheme.alpha(AppTheme.onSurface, 0.08) : "transparent"
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: 0xe5cd
                    size: 20
                    color: AppTheme.onSurfaceVariant
                }
                TapArea {
                    id: closeArea
                    label: dialog.closeTooltip
                    anchors.fill: parent
                    ringRadius: width / 2
                    onActivated: dialog.close()
                }
            }
        }
        Flickable {
            width: parent.width
            height: Math.max(0, Math.min(messageText.implicitHeight, dialog.maxHeight - dialog.topPadding
                                         - dialog.bottomPadding - header.height - body.spacing))
            contentHeight: messageText.implicitHeight
            clip: true
            Text {
                id: messageText
                width: dialog.availableWidth
                text: dialog.message
                wrapMode: Text.Wrap
                font.pixelSize: dialog.sm.fontSize(14)
                lineHeight: 1.5
                color: AppTheme.onSurfaceVariant
                textFormat: Text.PlainText
            }
        }
    }
}
