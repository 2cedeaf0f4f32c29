import QtQuick
import Tarnvale

// The e-mail registration's second step: the six-digit code from the e-mail, and a resend
// link that waits a minute after each repeated request.
Item {
    id: panel
    property RegisterScreenState registerState: null
    property var account: null
    property real sideMargin: 24
    readonly property alias codeInputState: codeInput.inputState
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property real progress: registerState ? registerState.stepProgress : 0
    readonly property real eased: 1 - Math.pow(1 - progress, 3)
    readonly property int countdown: registerState ? registerState.resendCountdown : 0

    opacity: Kit.cubic(0, 0, 0.58, 1, progress)
    transform: Translate { x: (1 - panel.eased) * panel.width }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.height + 2 * panel.sm.size(72))
        boundsBehavior: AppScrollBehavior.boundsBehavior
        boundsMovement: AppScrollBehavior.boundsMovement
        clip: true

        Column {
            id: column
            x: panel.sideMargin
            width: scroller.width - 2 * panel.sideMargin
            y: Math.max(panel.sm.size(72), (scroller.height - height) / 2)
            spacing: panel.sm.size(16)

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: panel.sm.size(80)
                height: width
                radius: width / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.lighter(AppTheme.primary, 1.25) }
                    GradientStop { position: 1; color: AppTheme.primary }
                }
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: 0xe158
                    size: panel.sm.iconSize(36)
                    color: "white"
                }
            }
            Text {
                objectName: "register-code-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.texts.verifyEmail
                color: AppTheme.onSurface
                font.pixelSize: 24
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.texts.codeSentTo
                color: AppTheme.onSurfaceVariant
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "register-code-email"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.registerState ? panel.registerState.email : ""
                textFormat: Text.PlainText
                color: AppTheme.primary
                font.pixelSize: 15
                font.weight: Font.DemiBold
                wrapMode: Text.WrapAnywhere
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.texts.emailMayTakeMinutes
                color: AppTheme.alpha(AppTheme.onSurface, 0.5)
                font.pixelSize: 12
                font.italic: true
                wrapMode: Text.Wrap
            }
            VerificationCodeInput {
                id: codeInput
                objectName: "register-code"
                width: parent.width
                hasError: panel.registerState !== null && panel.registerState.codeError.length > 0
                onChanged: panel.registerState.codeEdited()
                onCompleted: panel.registerState.codeCompleted()
            }
            Text {
                objectName: "register-code-error"
                visible: panel.registerState !== null && panel.registerState.codeError.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.registerState ? panel.registerState.codeError : ""
                textFormat: Text.PlainText
                color: AppTheme.error
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Item {
                width: parent.width
                height: panel.sm.size(56)
                PrimaryButton {
                    objectName: "register-verify"
                    anchors.fill: parent
                    visible: panel.account !== null
                    label: panel.texts.verify
                    loading: panel.account !== null && panel.account.isLoading
                    onClicked: panel.registerState.verifyTapped()
                }
            }
            Text {
                objectName: "register-resend"
                anchors.horizontalCenter: parent.horizontalCenter
                text: panel.countdown > 0 ? panel.texts.resendCodeIn(String(panel.countdown)) : panel.texts.resendCode
                color: panel.countdown > 0 ? AppTheme.alpha(AppTheme.onSurface, 0.5) : AppTheme.primary
                font.pixelSize: 14
                font.bold: true
                TapArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    enabled: panel.countdown <= 0
                    ringRadius: 8
                    ringGap: -3
                    Accessible.name: parent.text
                    onActivated: panel.registerState.resendTapped()
                }
            }
        }
    }
}
