import QtQuick
import Tarnvale

// The bodies of the other steps: progress, QR code, waiting, success and failure.
Item {
    id: view
    property PaymentScreenState screenState: null
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property string step: screenState ? screenState.step : "processing"
    // The height the sheet can give this view with the QR step's waiting line under it, and
    // what the whole window could; 0 when unknown.
    property real room: 0
    property real fullRoom: 0
    property real waitingHeight: 0
    // The QR code is drawn at whole pixels a module, at least 4 (phones read smaller ones badly),
    // inside a white box that is its four-module quiet zone. It shrinks towards that so the hint
    // and the cash-back notice fit under it; where even the smallest does not fit, the sheet
    // grows to the window's height, and where that is not enough either, the code stands beside
    // its texts and the waiting line.
    readonly property int qrModules: qrCode.modules > 0 ? qrCode.modules + 8 : 49
    // Measured at the whole width, so the choice of layout does not depend on itself.
    readonly property real qrBelow: hintProbe.implicitHeight + (qrCashback.visible ? cashbackProbe.implicitHeight + 24 : 0)
                                    + 2 * 14
    readonly property real qrStacked: 4 * qrModules + qrBelow + waitingHeight
    readonly property bool qrTall: step === "qrCode" && room > 0 && qrStacked > room
    readonly property bool qrBeside: qrTall && qrStacked > fullRoom
    readonly property int qrScale: {
        if (room <= 0)
            return 4
        const fit = qrBeside ? fullRoom - sm.size(24) : (qrTall ? fullRoom : room) - qrBelow - waitingHeight - sm.size(24)
        return Math.max(4, Math.floor(Math.min(204, fit) / qrModules))
    }
    implicitHeight: content.implicitHeight + sm.size(24)

    Text {
        id: hintProbe
        visible: false
        width: view.width
        wrapMode: Text.Wrap
        text: qrHint.text
        font: qrHint.font
    }
    Text {
        id: cashbackProbe
        visible: false
        width: view.width - 50
        wrapMode: Text.Wrap
        text: view.screenState ? view.screenState.labels.qrCashbackText : ""
        font.pixelSize: view.sm.fontSize(13)
    }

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
        Grid {
            objectName: "checkout-qr"
            visible: view.step === "qrCode"
            width: parent.width
            columns: view.qrBeside ? 2 : 1
            spacing: 14
            horizontalItemAlignment: Grid.AlignHCenter
            verticalItemAlignment: Grid.AlignVCenter
            Rectangle {
                width: view.qrModules * view.qrScale
                height: width
                radius: 16
                color: "white"
                QrCode {
                    id: qrCode
                    objectName: "checkout-qr-code"
                    anchors.centerIn: parent
                    width: modules * view.qrScale
                    height: width
                    quietZone: 0
                    text: view.screenState ? view.screenState.labels.redirectUrl : ""
                    errorCorrection: QrCode.High
                }
            }
            Column {
                width: view.qrBeside ? parent.width - view.qrModules * view.qrScale - parent.spacing : parent.width
                spacing: 14
                Text {
                    id: qrHint
                    objectName: "checkout-qr-hint"
                    width: parent.width
                    horizontalAlignment: view.qrBeside ? Text.AlignLeft : Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.screenState ? view.screenState.labels.qrHint : ""
                    font.pixelSize: view.sm.fontSize(14)
                    color: AppTheme.onSurface
                }
                Rectangle {
                    id: qrCashback
                    objectName: "checkout-qr-cashback"
                    visible: view.screenState !== null && view.screenState.labels.qrCashbackText.length > 0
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
                            text: view.screenState ? view.screenState.labels.qrCashbackText : ""
                            font.pixelSize: view.sm.fontSize(13)
                            color: "#16A34A"
                        }
                    }
                }
                // Under the code the waiting line is the sheet's, pinned above the action bar;
                // beside it, it is one of its texts.
                Row {
                    objectName: "checkout-qr-waiting-beside"
                    visible: view.qrBeside
                    spacing: 8
                    LoadingSpinner { size: 16; strokeWidth: 2; running: parent.visible }
                    Text {
                        text: view.texts.waitingForPayment
                        font.pixelSize: view.sm.fontSize(13)
                        color: AppTheme.alpha(AppTheme.onSurface, 0.7)
                    }
                }
            }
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
                text: view.screenState ? view.screenState.labels.waitingTitle : ""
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
                text: view.screenState ? view.screenState.labels.nextCheckText : ""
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
                text: view.screenState ? view.screenState.labels.errorText : ""
                font.pixelSize: view.sm.fontSize(14)
                color: AppTheme.onSurface
            }
        }
    }
}
