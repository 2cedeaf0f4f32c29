import QtQuick
import Tarnvale

// The new-ticket form: subject and message with their counters, the submit button and the
// response-time note.
Flickable {
    id: root
    property SupportTicketsScreenState page: null
    readonly property var texts: Localization.texts
    readonly property int subjectLimit: 100
    readonly property int messageLimit: 1000

    function counterColor(length, limit, calm, warn) {
        const left = limit - length
        if (left >= calm)
            return AppTheme.alpha(AppTheme.onSurface, 0.5)
        return left >= warn ? "#FF9800" : "#F44336"
    }

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    flickableDirection: Flickable.VerticalFlick
    clip: true
    Component.onCompleted: AppScrollBehavior.apply(root)

    Column {
        id: column
        x: 0
        y: 20
        width: root.width
        spacing: 12

        Item {
            width: parent.width
            height: subjectLabel.implicitHeight
            Text {
                id: subjectLabel
                anchors.left: parent.left
                text: root.texts.subject
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
            }
            Text {
                objectName: "support-subject-counter"
                anchors.right: parent.right
                text: subjectField.length + "/" + root.subjectLimit
                font.pixelSize: 12
                color: root.counterColor(subjectField.length, root.subjectLimit, 20, 0)
            }
        }
        AppTextField {
            id: subjectField
            objectName: "support-subject"
            width: parent.width
            leftPadding: 44
            maximumLength: root.subjectLimit
            placeholderText: root.texts.enterSubject
            text: root.page ? root.page.subject : ""
            onTextEdited: if (root.page) root.page.subject = text
            onAccepted: messageField.forceActiveFocus()
            IconGlyph {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xe0be
                size: 18
                color: AppTheme.onSurfaceVariant
            }
        }

        Item { width: 1; height: 4 }
        Item {
            width: parent.width
            height: messageLabel.implicitHeight
            Text {
                id: messageLabel
                anchors.left: parent.left
                text: root.texts.messageLabel
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
            }
            Text {
                objectName: "support-message-counter"
                anchors.right: parent.right
                text: messageField.length + "/" + root.messageLimit
                font.pixelSize: 12
                color: root.counterColor(messageField.length, root.messageLimit, 100, 50)
            }
        }
        TicketTextArea {
            id: messageField
            objectName: "support-message"
            width: parent.width
            minimumLines: 5
            maximumLines: 8
            maximumLength: root.messageLimit
            placeholderText: root.texts.describeIssueHint
            text: root.page ? root.page.message : ""
            onTextChanged: if (root.page && root.page.message !== text) root.page.message = text
        }

        Item { width: 1; height: 8 }
        PrimaryButton {
            objectName: "support-submit"
            width: parent.width
            buttonHeight: 52
            icon: 0xe163
            label: root.texts.submitTicket
            loading: root.page !== null && root.page.submitting
            onClicked: if (root.page) root.page.submitTapped()
        }

        Item { width: 1; height: 8 }
        Rectangle {
            width: parent.width
            height: note.implicitHeight + 32
            radius: 12
            color: AppTheme.alpha(AppTheme.primary, 0.05)
            border.width: 1
            border.color: AppTheme.alpha(AppTheme.primary, 0.20)
            Row {
                id: note
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12
                IconGlyph { codePoint: Icons.infoCircle; size: 22; color: AppTheme.primary }
                Column {
                    width: parent.width - 34
                    spacing: 4
                    Text {
                        text: root.texts.responseTime
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: AppTheme.primary
                    }
                    Text {
                        width: parent.width
                        text: root.texts.responseTimeHint
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: AppTheme.onSurfaceVariant
                    }
                }
            }
        }
    }
}
