import QtQuick
import Tarnvale

// The password reset: e-mail and new password, then the six-digit code from the e-mail.
Item {
    id: panel
    property var loginState: null
    property var account: null
    property real sideMargin: 24
    readonly property alias codeInputState: codeInput.inputState
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property int step: loginState ? loginState.resetStep : 0
    readonly property real progress: loginState ? loginState.resetProgress : 0
    readonly property real eased: 1 - Math.pow(1 - progress, 3)

    function focusFirstField() {
        emailField.field.forceActiveFocus()
    }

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
        // Tab to a control below the fold scrolls it in.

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
                    codePoint: panel.step === 0 ? 0xe897 : 0xe158
                    size: panel.sm.iconSize(36)
                    color: "white"
                }
            }
            Text {
                objectName: "reset-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.step === 0 ? panel.texts.resetPassword : panel.texts.enterVerificationCode
                color: AppTheme.onSurface
                font.pixelSize: 24
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.step === 0 ? panel.texts.resetPasswordInstruction
                    : panel.texts.codeSentTo + " " + (panel.loginState ? panel.loginState.resetEmail.trim() : "")
                color: AppTheme.onSurfaceVariant
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "reset-spam-note"
                visible: panel.step === 1
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: panel.texts.emailMayTakeMinutes
                color: AppTheme.alpha(AppTheme.onSurface, 0.5)
                font.pixelSize: 12
                font.italic: true
                wrapMode: Text.Wrap
            }
            Row {
                objectName: "reset-steps"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: panel.sm.size(6)
                Rectangle {
                    width: panel.sm.size(panel.step === 0 ? 24 : 8)
                    height: panel.sm.size(8)
                    radius: height / 2
                    color: AppTheme.primary
                }
                Rectangle {
                    width: panel.sm.size(panel.step === 1 ? 24 : 8)
                    height: panel.sm.size(8)
                    radius: height / 2
                    color: panel.step >= 1 ? AppTheme.primary : AppTheme.alpha(AppTheme.primary, 0.3)
                }
            }
            Column {
                visible: panel.step === 0
                width: parent.width
                spacing: panel.sm.size(16)
                // Enter moves on to the next field; in the last one it runs the step's action.
                AccountField {
                    id: emailField
                    objectName: "reset-email"
                    width: parent.width
                    label: panel.texts.email
                    glyph: 0xe0be
                    text: panel.loginState ? panel.loginState.resetEmail : ""
                    errorText: panel.loginState ? panel.loginState.resetEmailError : ""
                    field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    field.onTextEdited: panel.loginState.resetEmail = field.text
                    field.onAccepted: newPasswordField.field.forceActiveFocus(Qt.TabFocusReason)
                }
                AccountField {
                    id: newPasswordField
                    objectName: "reset-new-password"
                    width: parent.width
                    label: panel.texts.newPassword
                    glyph: 0xe897
                    secret: true
                    obscured: panel.loginState ? panel.loginState.obscureNewPassword : true
                    text: panel.loginState ? panel.loginState.newPassword : ""
                    field.onTextEdited: panel.loginState.newPassword = field.text
                    field.onAccepted: confirmPasswordField.field.forceActiveFocus(Qt.TabFocusReason)
                    onToggled: panel.loginState.obscureNewPassword = !panel.loginState.obscureNewPassword
                }
                AccountField {
                    id: confirmPasswordField
                    objectName: "reset-confirm-password"
                    width: parent.width
                    label: panel.texts.confirmPassword
                    glyph: 0xe897
                    secret: true
                    obscured: panel.loginState ? panel.loginState.obscureConfirmPassword : true
                    text: panel.loginState ? panel.loginState.confirmPassword : ""
                    field.onTextEdited: panel.loginState.confirmPassword = field.text
                    field.onAccepted: panel.loginState.resetButtonTapped()
                    onToggled: panel.loginState.obscureConfirmPassword = !panel.loginState.obscureConfirmPassword
                }
            }
            VerificationCodeInput {
                id: codeInput
                objectName: "reset-code"
                visible: panel.step === 1
                width: parent.width
                onCompleted: panel.loginState.resetCodeCompleted()
            }
            Item {
                width: parent.width
                height: panel.sm.size(56)
                PrimaryButton {
                    objectName: "reset-submit"
                    anchors.fill: parent
                    visible: panel.account !== null
                    label: panel.step === 0 ? panel.texts.sendVerificationCode : panel.texts.resetPassword
                    loading: panel.account !== null && panel.account.isLoading
                    onClicked: panel.loginState.resetButtonTapped()
                }
            }
        }
    }
}
