import QtQuick
import Tarnvale

// Sign-in with an e-mail address or a user name; the password reset panel slides in over it.
Item {
    id: screen
    objectName: "LoginScreen"
    property var pageInfo: ({})
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property var account: state.apiProvider
    readonly property real sideMargin: Math.max(screen.sm.size(24), (width - 480) / 2)

    // The page opens ready for typing.
    Component.onCompleted: {
        ScreenScale.update(screen)
        identifierField.field.forceActiveFocus()
    }

    LoginScreenState {
        id: state
        objectName: "login-state"
        resetCodeInput: resetPanel.codeInputState
        onLeaving: screen.forceActiveFocus()
        // The focus goes with the view that shows (once it shows): the hidden one cannot keep it.
        onViewChanged: focusLater.restart()
    }
    Timer {
        id: focusLater
        interval: 0
        onTriggered: screen.focusShownView()
    }

    function focusShownView() {
        if (!state.showingReset)
            identifierField.field.forceActiveFocus()
        else if (state.resetStep === 0)
            resetPanel.focusFirstField()
    }

    AccountBackdrop { anchors.fill: parent }

    // First in Tab's order as in reading order; drawn above the views.
    PageBackButton {
        objectName: "login-back"
        z: 1
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: screen.sm.size(16)
        onClicked: state.back()
    }

    Flickable {
        id: signInView
        objectName: "login-sign-in-view"
        anchors.fill: parent
        visible: !state.showingReset
        contentWidth: width
        contentHeight: Math.max(height, column.height + 2 * screen.sm.size(72))
        boundsBehavior: AppScrollBehavior.boundsBehavior
        boundsMovement: AppScrollBehavior.boundsMovement
        clip: true
        // Tab to a control below the fold scrolls it in.

        Column {
            id: column
            readonly property real fade: Kit.cubic(0, 0, 0.58, 1, Math.min(1, state.entryProgress / 0.6))
            readonly property real slide: Kit.cubic(0, 0, 0.58, 1, state.entryProgress)
            x: screen.sideMargin
            width: signInView.width - 2 * screen.sideMargin
            y: Math.max(screen.sm.size(72), (signInView.height - height) / 2)
            spacing: screen.sm.size(16)
            opacity: fade
            transform: Translate { y: (1 - column.slide) * 0.2 * column.height }

            AppLogo {
                anchors.horizontalCenter: parent.horizontalCenter
                size: screen.sm.size(120)
            }
            Text {
                objectName: "login-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: screen.texts.welcomeBack
                color: AppTheme.onSurface
                font.pixelSize: 26
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: screen.texts.loginToContinue
                color: AppTheme.onSurfaceVariant
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            AccountField {
                id: identifierField
                objectName: "login-identifier"
                width: parent.width
                label: screen.texts.emailOrUsername
                glyph: 0xe7fd
                text: state.identifier
                errorText: state.identifierError
                field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                field.onTextEdited: state.identifier = field.text
                field.onAccepted: passwordField.field.forceActiveFocus(Qt.TabFocusReason)
            }
            AccountField {
                id: passwordField
                objectName: "login-password"
                width: parent.width
                label: screen.texts.password
                glyph: 0xe897
                secret: true
                obscured: state.obscurePassword
                text: state.password
                errorText: state.passwordError
                field.onTextEdited: state.password = field.text
                onToggled: state.obscurePassword = !state.obscurePassword
                field.onAccepted: state.signInTapped()
            }
            Item {
                width: parent.width
                height: screen.sm.size(56)
                PrimaryButton {
                    objectName: "login-submit"
                    anchors.fill: parent
                    visible: screen.account !== null
                    label: screen.texts.signIn
                    icon: 0xea77
                    loading: screen.account !== null && screen.account.isLoading
                    onClicked: state.signInTapped()
                }
            }
            Text {
                objectName: "login-forgot-password"
                anchors.horizontalCenter: parent.horizontalCenter
                text: screen.texts.forgotPassword
                color: AppTheme.primary
                font.pixelSize: 14
                font.weight: Font.DemiBold
                TapArea {
                    objectName: "login-forgot-password-tap"
                    anchors.fill: parent
                    anchors.margins: -8
                    ringRadius: 8
                    ringGap: -3
                    Accessible.name: parent.text
                    onActivated: { Kit.selectionFeedback(); state.openPasswordReset() }
                }
            }
            Row {
                width: parent.width
                spacing: screen.sm.size(12)
                AppDivider {
                    width: (parent.width - orText.width) / 2 - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: orText
                    text: "OR"
                    color: AppTheme.onSurfaceVariant
                    font.pixelSize: 12
                }
                AppDivider {
                    width: (parent.width - orText.width) / 2 - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: screen.texts.noAccountYet
                color: AppTheme.onSurfaceVariant
                font.pixelSize: 14
            }
            AppButton {
                objectName: "login-register"
                width: parent.width
                kind: "outlined"
                text: screen.texts.createAccount
                onClicked: { Kit.tapFeedback(); state.openRegistration() }
            }
        }
    }

    LoginResetPanel {
        id: resetPanel
        objectName: "login-reset-panel"
        anchors.fill: parent
        visible: state.showingReset
        loginState: state
        account: screen.account
        sideMargin: screen.sideMargin
    }

}
