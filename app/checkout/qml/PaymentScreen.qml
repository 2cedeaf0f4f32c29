import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// The checkout dialog: the step's title and the amount, the step's body, and the action bar.
// It closes only through its state (cancel, success, an unavailable method); Escape is its
// cancel button.
Popup {
    id: sheet
    objectName: "checkout-sheet"
    property PaymentScreenState screenState: null
    property bool done: false
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property string step: screenState ? screenState.step : "processing"
    signal finished(var value)

    function finish(value) {
        if (done)
            return
        done = true
        finished(value)
        close()
    }

    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    // Keys reach a pop-up only while it holds the focus; the card takes it so Escape and Tab
    // stay inside.
    focus: true
    width: parent ? Math.min(parent.width, 640) : 480
    // A QR code too large for the usual sheet takes the window's height.
    height: parent ? Math.min(parent.height * (statusView.qrTall ? 1 : 0.8), card.implicitHeight) : 600
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    background: Item {}
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    // The card needs ids for its layout; built at once is what a sheet wants anyway.
    contentItem: Rectangle { // qmllint disable deferred-property-id
        id: card
        focus: true
        Keys.onEscapePressed: function (event) {
            event.accepted = true
            if (sheet.screenState)
                sheet.screenState.secondaryTapped()
        }
        implicitHeight: header.height + body.implicitHeight + qrWaiting.height + footer.height + sheet.sm.size(24)
        color: AppTheme.pageBackground
        radius: AppTheme.dialogRadius
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
        Column {
            id: header
            width: parent.width
            Item { width: 1; height: sheet.sm.size(12) }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: sheet.sm.size(40)
                height: sheet.sm.size(4)
                radius: 2
                color: AppTheme.alpha(AppTheme.primary, 0.30)
            }
            Item { width: 1; height: sheet.sm.size(20) }
            Text {
                objectName: "checkout-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: sheet.screenState ? sheet.screenState.labels.stepTitle : ""
                font.pixelSize: sheet.sm.fontSize(22)
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
            }
            Item { width: 1; height: sheet.sm.size(8) }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: sheet.sm.size(8)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.screenState ? sheet.screenState.labels.amountLabel : ""
                    font.pixelSize: sheet.sm.fontSize(14)
                    color: AppTheme.alpha(AppTheme.onSurface, 0.7)
                }
                Text {
                    objectName: "checkout-amount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.screenState ? sheet.screenState.labels.priceText : ""
                    font.pixelSize: sheet.sm.fontSize(16)
                    font.bold: true
                    color: AppTheme.primary
                }
            }
            Item { width: 1; height: sheet.sm.size(24) }
        }
        // The scroll bar runs along the sheet's edge, beside the method tiles, not over them.
        PaddedScrollView {
            id: body
            objectName: "checkout-body"
            anchors.top: header.bottom
            anchors.bottom: qrWaiting.top
            width: parent.width
            pad: sheet.sm.onlyInsets(24, 0, 24, 16)
            implicitHeight: bodyColumn.implicitHeight + sheet.sm.size(16)
            Column {
                id: bodyColumn
                width: parent.width
                PaymentMethodList {
                    visible: sheet.step === "selectMethod"
                    width: parent.width
                    screenState: sheet.screenState
                }
                PaymentCardForm {
                    visible: sheet.step === "cardInput"
                    width: parent.width
                    screenState: sheet.screenState
                }
                PaymentStatusView {
                    id: statusView
                    visible: sheet.step !== "selectMethod" && sheet.step !== "cardInput"
                    width: parent.width
                    screenState: sheet.screenState
                    // What the tallest sheet leaves for the body and the QR step's waiting line
                    // (from the window, not from the body, whose height follows its content), and
                    // what the whole window would.
                    room: (sheet.parent ? sheet.parent.height * 0.8 : 600) - header.height - footer.height
                          - sheet.sm.size(24) - sheet.sm.size(16)
                    fullRoom: (sheet.parent ? sheet.parent.height : 750) - header.height - footer.height
                              - sheet.sm.size(24) - sheet.sm.size(16)
                    waitingHeight: waitingRow.implicitHeight + 2 * sheet.sm.size(10)
                }
            }
        }
        // More below: the body's lower edge fades out while it can still scroll.
        Rectangle {
            objectName: "checkout-more-below"
            visible: body.contentHeight - body.contentY - body.height > 1
            anchors.bottom: body.bottom
            x: sheet.sm.size(24)
            width: body.width - 2 * x
            height: sheet.sm.size(28)
            gradient: Gradient {
                GradientStop { position: 0.0; color: AppTheme.alpha(AppTheme.pageBackground, 0) }
                GradientStop { position: 1.0; color: AppTheme.pageBackground }
            }
        }
        // The QR step's waiting line stays outside the scrolling body: when the body must scroll
        // (a small window), its spinner is neither cut off nor drawn over the action bar.
        Item {
            id: qrWaiting
            objectName: "checkout-qr-waiting"
            visible: sheet.step === "qrCode" && !statusView.qrBeside
            anchors.bottom: footer.top
            width: parent.width
            height: visible ? waitingRow.implicitHeight + 2 * sheet.sm.size(10) : 0
            Row {
                id: waitingRow
                anchors.centerIn: parent
                spacing: 8
                LoadingSpinner { size: 16; strokeWidth: 2; running: qrWaiting.visible }
                Text {
                    text: sheet.texts.waitingForPayment
                    font.pixelSize: sheet.sm.fontSize(13)
                    color: AppTheme.alpha(AppTheme.onSurface, 0.7)
                }
            }
        }
        Rectangle {
            id: footer
            z: 1  // over the body's animated items
            anchors.bottom: parent.bottom
            width: parent.width
            height: actions.implicitHeight + 2 * sheet.sm.size(16)
            color: AppTheme.pageBackground
            radius: 0
            Rectangle {
                width: parent.width
                height: 1
                color: AppTheme.alpha(AppTheme.outline, 0.10)
            }
            Row {
                id: actions
                x: sheet.sm.size(16)
                y: sheet.sm.size(16)
                width: parent.width - 2 * sheet.sm.size(16)
                spacing: sheet.sm.size(12)
                AppButton {
                    id: secondary
                    objectName: "checkout-secondary"
                    width: (actions.width - actions.spacing) / 2
                    kind: "outlined"
                    enabled: sheet.screenState !== null && sheet.screenState.secondaryEnabled
                    text: sheet.screenState && !sheet.screenState.isClosing ? sheet.screenState.labels.secondaryLabel : ""
                    callback: function() { sheet.screenState.secondaryTapped() }
                    LoadingSpinner {
                        anchors.centerIn: parent
                        visible: sheet.screenState !== null && sheet.screenState.isClosing
                        size: 16
                        strokeWidth: 2
                    }
                }
                AppButton {
                    objectName: "checkout-primary"
                    width: (actions.width - actions.spacing) / 2
                    kind: "filled"
                    enabled: sheet.screenState !== null && sheet.screenState.primaryEnabled
                    text: sheet.screenState ? sheet.screenState.labels.primaryLabel : ""
                    callback: function() { sheet.screenState.primaryTapped() }
                }
            }
        }
    }
}
