import QtQuick
import Tarnvale

// The bodies of the other steps: progress, QR code, waiting, success and failure.
Item {
    id: view
    property PaymentScreenState screenState: null
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property string step: screenState ? screenState.step : "processing"
    // The height the sheet can give this view; 0 when unknown.
    property real room: 0
    // The QR code shrinks (not below a size phones still read) so the hint and the cash-back
    // notice fit under it in a short window.
    readonly property real qrSize: {
        if (room <= 0)
            return 180
        const below = qrHint.implicitHeight + (qrCashback.visible ? qrCashback.height : 0) + 2 * 14
        return Math.max(112, Math.min(180, room - below - 24 - sm.size(24)))
    }
    implicitHeight: content.implicitHeight + sm.size(24)

    Column {
        id: content
        y: view.sm.size(12)
        width: parent.width
        spacing: view.sm.size(14)

        // processing
        Column {
            objectName: "checkout-progress"
            visible: view.step === "processing"
            width: parent.width
            spacing: 14
            LoadingSpinner { anchors.horizontalCenter: parent.horizontalCenter; size: 40; running: parent.visible }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: view.texts.pleaseWait
                font.pixelSize: view.sm.fontSize(14)
                color: AppTheme.alpha(AppTheme.onSurface, 0.7)
            }
        }

        // qrCode
        Column {
            objectName: "checkout-qr"
            visible: view.step === "qrCode"
            width: parent.width
            spacing: 14
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: view.qrSize + 24
                height: view.qrSize + 24
                radius: 16
                color: "white"
                QrCode {
                    objectName: "checkout-qr-code"
                    anchors.centerIn: parent
                    width: view.qrSize
                    height: view.qrSize
                    text: view.screenState ? view.screenState.redirectUrl : ""
                    errorCorrection: QrCode.High
                }
            }
            Text {
                id: qrHint
                objectName: "checkout-qr-hint"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: view.screenState ? view.screenState.qrHint : ""
                font.pixelSize: view.sm.fontSize(14)
                color: AppTheme.onSurface
            }
            Rectangle {
                id: qrCashback
                objectName: "checkout-qr-cashback"
                visible: view.screenState !== null && view.screenState.qrCashbackText.length > 0
                width: parent.width
                height: cashbackRow.implicitHeight + 24
                radius: 12
                color: AppTheme.alpha("#22C55E", 0.12)
                Row {
                    id: cashbackRow
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    IconGlyph { codePoint: 0xe8f6; size: 18; color: "#16A34A" }
                    Text {
                        width: parent.width - 26
                        wrapMode: Text.Wrap
                        text: view.screenState ? view.screenState.qrCashbackText : ""
                        font.pixelSize: view.sm.fontSize(13)
                        color: "#16A34A"
                    }
                }
            }
            // The waiting line is the sheet's, pinned above the action bar.
        }

        // redirecting, polling
        Column {
            objectName: "checkout-waiting"
            visible: view.step === "redirecting" || view.step === "polling"
            width: parent.width
            spacing: 10
            LoadingSpinner { anchors.horizontalCenter: parent.horizontalCenter; size: 40; running: parent.visible }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: view.screenState ? view.screenState.waitingTitle : ""
                font.pixelSize: view.sm.fontSize(16)
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: view.texts.mayTakeAMoment
                font.pixelSize: view.sm.fontSize(13)
                color: AppTheme.alpha(AppTheme.onSurface, 0.7)
            }
            Text {
                objectName: "checkout-next-check"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: view.screenState ? view.screenState.nextCheckText : ""
                font.pixelSize: view.sm.fontSize(12)
                color: AppTheme.alpha(AppTheme.onSurface, 0.5)
            }
        }

        // success
        Column {
            objectName: "checkout-success"
            visible: view.step === "success"
            width: parent.width
            spacing: 14
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 72
                height: 72
                radius: 36
                color: AppTheme.alpha("#22C55E", 0.15)
                IconGlyph { anchors.centerIn: parent; codePoint: 0xe5ca; size: 40; color: "#22C55E" }
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: view.texts.paymentSuccessful
                font.pixelSize: view.sm.fontSize(18)
                font.bold: true
                color: "#16A34A"
            }
        }

        // error
        Column {
            objectName: "checkout-failure"
            visible: view.step === "error"
            width: parent.width
            spacing: 14
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 72
                height: 72
                radius: 36
                color: AppTheme.alpha(AppTheme.error, 0.12)
                IconGlyph { anchors.centerIn: parent; codePoint: 0xe000; size: 40; color: AppTheme.error }
            }
            Text {
                objectName: "checkout-error-text"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: view.screenState ? view.screenState.errorText : ""
                font.pixelSize: view.sm.fontSize(14)
                color: AppTheme.onSurface
            }
        }
    }
}
