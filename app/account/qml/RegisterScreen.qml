import QtQuick
import Tarnvale

// Registration with a user name in one step, or with an e-mail address and its mailed code;
// the code step slides in over the form.
Item {
    id: screen
    objectName: "RegisterScreen"
    property var pageInfo: ({})
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property var account: registration.apiProvider
    readonly property bool emailMode: registration.mode === "email"
    readonly property real sideMargin: Math.max(screen.sm.size(24), (width - 480) / 2)

    Component.onCompleted: ScreenScale.update(screen)

    RegisterScreenState {
        id: registration
        objectName: "register-state"
        fromPurchase: screen.pageInfo.arguments !== undefined && screen.pageInfo.arguments.fromPurchase === true
        codeInput: codeStep.codeInputState
        onLeaving: screen.forceActiveFocus()
    }

    AccountBackdrop { anchors.fill: parent }

    // First in Tab's order as in reading order; drawn above the views.
    PageBackButton {
        objectName: "register-back"
        z: 1
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: screen.sm.size(16)
        onClicked: registration.back()
    }

    Flickable {
        id: formView
        objectName: "register-form-view"
        anchors.fill: parent
        visible: !registration.showingCodeStep
        contentWidth: width
        contentHeight: column.height + 2 * screen.sm.size(72)
        boundsBehavior: AppScrollBehavior.boundsBehavior
        boundsMovement: AppScrollBehavior.boundsMovement
        clip: true

        // Tab to a field below the fold scrolls it in.

        Column {
            id: column
            readonly property real fade: Kit.cubic(0, 0, 0.58, 1, Math.min(1, registration.entryProgress / 0.6))
            readonly property real slide: Kit.cubic(0, 0, 0.58, 1, registration.entryProgress)
            x: screen.sideMargin
            width: formView.width - 2 * screen.sideMargin
            y: screen.sm.size(72)
            spacing: screen.sm.size(16)
            opacity: fade
            transform: Translate { y: (1 - column.slide) * 0.2 * column.height }

            AppLogo {
                anchors.horizontalCenter: parent.horizontalCenter
                size: screen.sm.size(120)
            }
            Text {
                objectName: "register-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: screen.texts.createAccount
                color: AppTheme.onSurface
                font.pixelSize: 26
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: screen.texts.startJourneyWith(screen.texts.appName)
                color: AppTheme.onSurfaceVariant
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: screen.texts.howToSignUp
                color: AppTheme.onSurface
                font.pixelSize: 14
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Row {
                width: parent.width
                spacing: screen.sm.size(12)
                RegisterModeTile {
                    objectName: "register-mode-username"
                    width: (column.width - screen.sm.size(12)) / 2
                    current: !screen.emailMode
                    glyph: 0xe7fd
                    label: screen.texts.username
                    onClicked: registration.selectMode("username")
                }
                RegisterModeTile {
                    objectName: "register-mode-email"
                    width: (column.width - screen.sm.size(12)) / 2
                    current: screen.emailMode
                    glyph: 0xe0be
                    label: screen.texts.email
                    onClicked: registration.selectMode("email")
                }
            }
            Rectangle {
                id: notice
                readonly property color tint: screen.emailMode ? AppTheme.primary : AppTheme.error
                objectName: screen.emailMode ? "register-notice-email" : "register-notice-username"
                width: parent.width
                height: noticeRow.height + 2 * screen.sm.size(12)
                radius: screen.sm.size(12)
                color: AppTheme.alpha(tint, 0.08)
                border.width: 1
                border.color: AppTheme.alpha(tint, 0.3)
                Row {
                    id: noticeRow
                    x: screen.sm.size(12)
                    y: screen.sm.size(12)
                    width: parent.width - 2 * screen.sm.size(12)
                    spacing: screen.sm.size(10)
                    IconGlyph {
                        id: noticeIcon
                        codePoint: screen.emailMode ? 0xe88e : 0xe002
                        size: screen.sm.iconSize(20)
                        color: notice.tint
                    }
                    Text {
                        width: parent.width - noticeIcon.width - parent.spacing
                        text: screen.emailMode ? screen.texts.emailResetNotice : screen.texts.usernameAccountWarning
                        color: AppTheme.onSurface
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
            }
            // Enter moves on to the next field; in the last one it submits.
            AccountField {
                objectName: "register-username"
                visible: !screen.emailMode
                width: parent.width
                label: screen.texts.username
                hintText: screen.texts.usernameHint
                glyph: 0xe7fd
                text: registration.username
                errorText: registration.usernameError
                field.onTextEdited: registration.username = field.text
                field.onAccepted: passwordField.field.forceActiveFocus(Qt.TabFocusReason)
            }
            AccountField {
                objectName: "register-email"
                visible: screen.emailMode
                width: parent.width
                label: screen.texts.email
                glyph: 0xe0be
                text: registration.email
                errorText: registration.emailError
                field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                field.onTextEdited: registration.email = field.text
                field.onAccepted: passwordField.field.forceActiveFocus(Qt.TabFocusReason)
            }
            AccountField {
                id: passwordField
                objectName: "register-password"
                width: parent.width
                label: screen.texts.password
                glyph: 0xe897
                secret: true
                obscured: registration.obscurePassword
                text: registration.password
                errorText: registration.passwordError
                field.onTextEdited: registration.password = field.text
                field.onAccepted: confirmField.field.forceActiveFocus(Qt.TabFocusReason)
                onToggled: registration.obscurePassword = !registration.obscurePassword
            }
            AccountField {
                id: confirmField
                objectName: "register-confirm-password"
                width: parent.width
                label: screen.texts.confirmPassword
                glyph: 0xe897
                secret: true
                obscured: registration.obscureConfirmPassword
                text: registration.confirmPassword
                errorText: registration.confirmPasswordError
                field.onTextEdited: registration.confirmPassword = field.text
                field.onAccepted: referralField.field.forceActiveFocus(Qt.TabFocusReason)
                onToggled: registration.obscureConfirmPassword = !registration.obscureConfirmPassword
            }
            AccountField {
                id: referralField
                objectName: "register-referral-code"
                width: parent.width
                label: screen.texts.referralCodeOptional
                hintText: registration.referralBonusDays >= 0 ? screen.texts.extraDaysFree(registration.referralBonusDays) : ""
                glyph: 0xe8f6
                text: registration.referralCode
                field.inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                field.onTextEdited: registration.referralCode = field.text
                field.onAccepted: registration.submitTapped()
            }
            Row {
                objectName: "register-age-row"
                width: parent.width
                spacing: screen.sm.size(10)
                AccountCheckBox {
                    id: ageBox
                    objectName: "register-age-box"
                    label: screen.texts.confirmAge
                    anchors.verticalCenter: parent.verticalCenter
                    checked: registration.ageConfirmed
                    onToggled: function (value) { registration.ageConfirmed = value }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - ageBox.width - parent.spacing
                    text: screen.texts.confirmAge
                    color: AppTheme.onSurface
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
            Row {
                width: parent.width
                spacing: screen.sm.size(10)
                AccountCheckBox {
                    id: termsBox
                    objectName: "register-terms-box"
                    // The whole sentence the box stands for: both documents.
                    label: screen.texts.consentIAccept + " " + screen.texts.termsOfUse + " " + screen.texts.consentAnd + " "
                           + screen.texts.privacyPolicy
                    checked: registration.termsAccepted
                    onToggled: function (value) { registration.termsAccepted = value }
                }
                Flow {
                    width: parent.width - termsBox.width - parent.spacing
                    spacing: screen.sm.size(4)
                    Text {
                        text: screen.texts.consentIAccept
                        color: AppTheme.onSurface
                        font.pixelSize: 13
                    }
                    Text {
                        objectName: "register-terms-entry"
                        text: screen.texts.termsOfUse
                        color: AppTheme.primary
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        font.underline: true
                        TapArea {
                            anchors.fill: parent
                            anchors.margins: -2
                            ringRadius: 4
                            Accessible.name: parent.text
                            onActivated: registration.termsTapped()
                        }
                    }
                    Text {
                        text: screen.texts.consentAnd
                        color: AppTheme.onSurface
                        font.pixelSize: 13
                    }
                    Text {
                        objectName: "register-privacy-entry"
                        text: screen.texts.privacyPolicy
                        color: AppTheme.primary
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        font.underline: true
                        TapArea {
                            anchors.fill: parent
                            anchors.margins: -2
                            ringRadius: 4
                            Accessible.name: parent.text
                            onActivated: registration.privacyTapped()
                        }
                    }
                }
            }
            Item {
                width: parent.width
                height: screen.sm.size(56)
                PrimaryButton {
                    objectName: screen.account !== null ? "register-submit" : ""
                    anchors.fill: parent
                    label: screen.emailMode ? screen.texts.sendVerificationCode : screen.texts.createAccount
                    icon: screen.emailMode ? 0xe0be : 0xe7fe
                    // Sending the code never shows as busy.
                    loading: !screen.emailMode && screen.account !== null && screen.account.isLoading
                    onClicked: registration.submitTapped()
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: screen.sm.size(4)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: screen.texts.alreadyHaveAccount
                    color: AppTheme.onSurfaceVariant
                    font.pixelSize: 14
                }
                AppButton {
                    objectName: "register-sign-in"
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "text"
                    text: screen.texts.signIn
                    onClicked: registration.signInTapped()
                }
            }
        }
    }

    RegisterCodeStep {
        id: codeStep
        objectName: "register-code-step"
        anchors.fill: parent
        visible: registration.showingCodeStep
        registerState: registration
        account: screen.account
        sideMargin: screen.sideMargin
    }

}
