pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The open ticket: its status and date, the messages, and the reply composer.
Item {
    id: root
    property SupportTicketsScreenState page: null
    readonly property var texts: Localization.texts
    readonly property var ticket: page ? page.selected : ({})
    readonly property int replyLimit: 500

    // Once scrolled to its end the thread keeps to it while the header, the composer and the
    // bubbles settle, until the user scrolls elsewhere.
    property bool keepEnd: false

    function scrollToEnd() {
        // The column places new bubbles only when the frame is drawn: aim at where they will end.
        bubbles.forceLayout()
        keepEnd = true
        aimAtEnd()
    }
    function aimAtEnd() {
        scrollAnimation.to = messages.endY
        scrollAnimation.restart()
    }

    // After the frame that lays out the new bubbles.
    Timer {
        id: scrollLater
        interval: 0
        onTriggered: root.scrollToEnd()
    }
    Connections {
        target: root.page
        function onScrollThreadToEnd() { scrollLater.restart() }
    }

    LoadingSpinner {
        anchors.centerIn: parent
        visible: root.page !== null && root.page.threadLoading
        size: 32
    }

    Column {
        id: column
        anchors.fill: parent
        visible: root.page !== null && !root.page.threadLoading
        spacing: 12

        Rectangle {
            objectName: "ticket-thread-header"
            width: parent.width
            height: 48
            radius: 12
            color: AppTheme.alpha(AppTheme.primary, 0.05)
            border.width: 1
            border.color: AppTheme.alpha(AppTheme.primary, 0.20)
            TicketStatusChip {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                label: root.ticket.statusLabel || ""
                tint: root.ticket.statusColor || "#9E9E9E"
                icon: root.ticket.statusIcon || 0
            }
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: root.ticket.date || ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: AppTheme.alpha(AppTheme.onSurface, 0.5)
            }
        }

        Item {
            width: parent.width
            height: column.height - 48 - composer.height - 2 * column.spacing

            Column {
                anchors.centerIn: parent
                visible: root.page !== null && root.page.thread.count === 0
                spacing: 10
                IconGlyph { anchors.horizontalCenter: parent.horizontalCenter; codePoint: 0xe311; size: 56; color: AppTheme.alpha(AppTheme.onSurface, 0.3) }
                Text { text: root.texts.typeYourMessage; font.pixelSize: 14; color: AppTheme.alpha(AppTheme.onSurface, 0.5) }
            }

            Flickable {
                id: messages
                objectName: "ticket-thread-messages"
                anchors.fill: parent
                contentWidth: width
                contentHeight: bubbles.implicitHeight + 16
                flickableDirection: Flickable.VerticalFlick
                clip: true
                readonly property real endY: Math.max(0, contentHeight - height)
                onEndYChanged: {
                    if (!root.keepEnd)
                        return
                    if (scrollAnimation.running)
                        root.aimAtEnd()
                    else
                        contentY = endY
                }
                onContentYChanged: if (!scrollAnimation.running && Math.abs(contentY - endY) > 0.5) root.keepEnd = false
                Component.onCompleted: AppScrollBehavior.apply(messages)
                NumberAnimation {
                    id: scrollAnimation
                    target: messages
                    property: "contentY"
                    duration: 300
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
                }
                Column {
                    id: bubbles
                    y: 8
                    width: messages.width
                    spacing: 14
                    Repeater {
                        model: root.page ? root.page.thread : null
                        TicketBubble {
                            width: bubbles.width
                        }
                    }
                }
            }
        }

        Rectangle {
            id: composer
            objectName: "ticket-composer"
            width: parent.width
            height: composerColumn.implicitHeight + 24
            radius: 16
            color: AppTheme.surface
            border.width: 1
            border.color: AppTheme.alpha(AppTheme.outline, 0.12)
            SoftShadow { anchors.fill: parent; z: -1; color: Qt.rgba(0, 0, 0, 0.06); radius: 16; blur: 10; offsetY: -2 }
            Column {
                id: composerColumn
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 4
                Text {
                    objectName: "ticket-reply-counter"
                    anchors.right: parent.right
                    visible: replyField.length > 0
                    text: replyField.length + "/" + root.replyLimit
                    font.pixelSize: 11
                    color: {
                        const left = root.replyLimit - replyField.length
                        if (left >= 50)
                            return AppTheme.alpha(AppTheme.onSurface, 0.5)
                        return left >= 20 ? "#FF9800" : "#F44336"
                    }
                }
                Row {
                    width: parent.width
                    spacing: 10
                    TicketTextArea {
                        id: replyField
                        objectName: "ticket-reply"
                        width: parent.width - send.width - parent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        minimumLines: 1
                        maximumLines: 3
                        maximumLength: root.replyLimit
                        placeholderText: root.texts.typeYourMessage
                        text: root.page ? root.page.reply : ""
                        onTextChanged: if (root.page && root.page.reply !== text) root.page.reply = text
                        Keys.onReturnPressed: function(event) {
                            if (event.modifiers & Qt.ShiftModifier) {
                                event.accepted = false
                                return
                            }
                            if (root.page)
                                root.page.sendTapped()
                        }
                    }
                    Rectangle {
                        id: send
                        objectName: "ticket-send"
                        readonly property bool sending: root.page !== null && root.page.sendingReply
                        anchors.verticalCenter: parent.verticalCenter
                        width: 48
                        height: 48
                        radius: 24
                        color: sending ? "#9E9E9E" : AppTheme.primary
                        InkHighlight { radius: 24; color: "white"; pressed: sendArea.pressed; hovered: sendArea.containsMouse && !send.sending }
                        IconGlyph {
                            id: sendArrow
                            objectName: "ticket-send-arrow"
                            anchors.centerIn: parent
                            visible: !send.sending
                            codePoint: 0xe163
                            size: 20
                            color: "white"
                            // Sending points along the reading direction.
                            transform: Scale {
                                origin.x: sendArrow.width / 2
                                xScale: send.LayoutMirroring.enabled ? -1 : 1
                            }
                        }
                        LoadingSpinner { anchors.centerIn: parent; visible: send.sending; size: 16; strokeWidth: 2; color: "white" }
                        TapArea {
                            id: sendArea
                            anchors.fill: parent
                            enabled: !send.sending
                            label: root.texts.sendReply
                            onActivated: if (root.page) root.page.sendTapped()
                        }
                    }
                }
            }
        }
    }
}
