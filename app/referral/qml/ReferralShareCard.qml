import QtQuick
import Tarnvale

// The invitation poster. Every size is a share of the width, so it keeps its proportions;
// `face` is the white part that is captured as the image.
Rectangle {
    id: root
    objectName: "referral-card"
    property string code
    property string link
    property real bonusDays: 1
    readonly property alias face: cardFace
    readonly property real w: width
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property color brand: "#13795B"
    signal longPressed()

    height: cardFace.height + 2 * 0.05 * w
    radius: 16
    border.width: 2
    border.color: AppTheme.alpha(brand, 0.20)
    gradient: Gradient {
        GradientStop { position: 0; color: "white" }
        GradientStop { position: 1; color: "#EAF7F4" }
    }

    function fontSize(x) { return sm.textScaledFontSize(x, 1) }

    Rectangle {
        id: cardFace
        objectName: "referral-card-face"
        x: 0.05 * root.w
        y: 0.05 * root.w
        width: root.w - 2 * x
        height: column.height + 2 * 0.05 * root.w
        color: "white"
        radius: 8
        Column {
            id: column
            y: 0.05 * root.w
            width: parent.width
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.texts.appName
                font.pixelSize: root.fontSize(22)
                font.weight: Font.Black
                font.letterSpacing: 1.5
                color: root.brand
            }
            Item { width: 1; height: 0.005 * root.w }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.texts.posterTagline
                font.pixelSize: root.fontSize(10)
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: "#8A8A8A"
            }
            Item { width: 1; height: 0.02 * root.w }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width - 0.1 * root.w
                height: 1
                color: Qt.rgba(0.075, 0.475, 0.357, 0.20)
            }
            Item { width: 1; height: 0.02 * root.w }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    anchors.baseline: codeText.baseline
                    text: root.texts.referralCodeLabel + " "
                    font.pixelSize: root.fontSize(13)
                    font.weight: Font.DemiBold
                    color: "#444444"
                }
                Text {
                    id: codeText
                    objectName: "referral-card-code"
                    text: root.code
                    textFormat: Text.PlainText
                    font.pixelSize: root.fontSize(15)
                    font.family: "monospace"
                    font.weight: Font.Black
                    font.letterSpacing: 1.5
                    color: root.brand
                }
            }
            Item { width: 1; height: 0.008 * root.w }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    anchors.baseline: daysText.baseline
                    text: root.texts.posterUsingCodeForExtra + " "
                    font.pixelSize: root.fontSize(11)
                    color: "#8A8A8A"
                }
                Text {
                    id: daysText
                    objectName: "referral-card-days"
                    text: String(Math.trunc(root.bonusDays))
                    font.pixelSize: root.fontSize(13)
                    font.weight: Font.Black
                    color: root.brand
                }
                Text {
                    anchors.baseline: daysText.baseline
                    text: " " + root.texts.posterDaysFree
                    font.pixelSize: root.fontSize(11)
                    color: "#8A8A8A"
                }
            }
            Item { width: 1; height: 0.025 * root.w }
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 0.55 * root.w
                height: width
                QrCode {
                    id: qr
                    objectName: "referral-card-qr"
                    anchors.fill: parent
                    text: root.link
                    // The logo tile hides the middle: high correction keeps the symbol readable.
                    errorCorrection: QrCode.High
                    quietZone: 0
                    darkColor: root.brand
                    lightColor: "white"
                    round: true
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 0.1 * root.w + 2 * 0.015 * root.w
                    height: width
                    radius: 8
                    color: "white"
                    border.width: 1
                    border.color: Qt.rgba(0.075, 0.475, 0.357, 0.25)
                    IconGlyph {
                        visible: !logo.visible
                        anchors.centerIn: parent
                        codePoint: Icons.shield
                        size: 0.1 * root.w
                        color: root.brand
                    }
                    Image {
                        id: logo
                        visible: source != ""
                        anchors.centerIn: parent
                        width: 0.1 * root.w
                        height: width
                        source: Kit.moduleResourceExists("assets/logo.png") ? "qrc:/qt/qml/Tarnvale/assets/logo.png" : ""
                        sourceSize.width: 512
                        sourceSize.height: 512
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                    }
                }
            }
        }
    }
    TapArea {
        objectName: "referral-card-save"
        anchors.fill: parent
        holdOnly: true
        pressAndHoldInterval: 600
        cursorShape: Qt.ArrowCursor
        Accessible.name: root.texts.yourReferralPoster
        onActivated: root.longPressed()
    }
}
