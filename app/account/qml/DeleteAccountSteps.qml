pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Tarnvale

// The deletion steps over a reddish backdrop: the password, then for an e-mail account the
// mailed code. Each step fades and slides in from the right.
Item {
    id: root
    property var profile: null
    property bool busy: false
    readonly property var texts: Localization.texts
    readonly property alias codeInputState: codeInput.inputState
    readonly property Item passwordField: passwordInput.field
    readonly property bool codeStep: profile !== null && profile.showingCodeStep
    readonly property bool usernameAccount: profile !== null && profile.isUsernameAccount
    readonly property real progress: profile ? profile.stepProgress : 0
    readonly property bool dark: AppTheme.isDark

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: root.width; y2: root.height
                GradientStop { position: 0; color: root.dark ? "#2A1414" : "#FFF5F5" }
                GradientStop { position: 0.5; color: root.dark ? "#331717" : "#FFE9E9" }
                GradientStop { position: 1; color: root.dark ? "#3D1B1B" : "#FFD9D9" }
            }
            PathLine { x: root.width; y: 0 }
            PathLine { x: root.width; y: root.height }
            PathLine { x: 0; y: root.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 140)
        flickableDirection: Flickable.VerticalFlick
        clip: true
        Component.onCompleted: AppScrollBehavior.apply(flick)

        Column {
            id: content
            readonly property real eased: 1 - Math.pow(1 - root.progress, 3)
            x: Math.max(24, (flick.width - 520) / 2)
            y: Math.max(80, (flick.height - implicitHeight) / 2)
            width: flick.width - 2 * x
            spacing: 0
            opacity: Kit.cubic(0, 0, 0.58, 1, root.progress)
            transform: Translate { x: (1 - content.eased) * flick.width }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 80
                height: 80
                radius: 40
                color: AppTheme.alpha(AppTheme.error, 0.10)
                border.width: 2
                border.color: AppTheme.alpha(AppTheme.error, 0.30)
                IconGlyph { anchors.centerIn: parent; codePoint: root.codeStep ? 0xe0be : 0xe872; size: 40; color: AppTheme.error }
            }
            Item { width: 1; height: 24 }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.codeStep ? root.texts.verifyEmail : root.texts.deleteAccount
                font.pixelSize: 24
                font.bold: true
                color: root.codeStep ? AppTheme.onSurface : AppTheme.error
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 12 }

            // Password step.
            Column {
                objectName: "delete-password-step"
                visible: !root.codeStep
                width: parent.width
                spacing: 0
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.texts.deletionWarning
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: AppTheme.alpha(AppTheme.onSurface, 0.70)
                }
                Item { width: 1; height: 32 }
                Rectangle {
                    width: parent.width
                    height: consequences.implicitHeight + 32
                    radius: 12
                    color: AppTheme.alpha(AppTheme.error, 0.10)
                    border.width: 1
                    border.color: AppTheme.alpha(AppTheme.error, 0.30)
                    Column {
                        id: consequences
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 12
                        Row {
                            spacing: 8
                            IconGlyph { codePoint: Icons.warningTriangle; size: 20; color: AppTheme.error }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.texts.deleteMyAccount
                                font.pixelSize: 15
                                font.bold: true
                                color: AppTheme.error
                            }
                        }
                        Text {
                            width: parent.width
                            text: root.texts.deletionConsequences
                            wrapMode: Text.Wrap
                            lineHeight: 1.5
                            font.pixelSize: 13
                            color: AppTheme.alpha(AppTheme.onSurface, 0.80)
                        }
                    }
                }
                Item { visible: root.usernameAccount; width: 1; height: 12 }
                Rectangle {
                    objectName: "delete-username-notice"
                    visible: root.usernameAccount
                    width: parent.width
                    height: notice.implicitHeight + 24
                    radius: 12
                    color: AppTheme.alpha(AppTheme.primary, 0.08)
                    border.width: 1
                    border.color: AppTheme.alpha(AppTheme.primary, 0.30)
                    Row {
                        id: notice
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 8
                        IconGlyph { codePoint: Icons.infoCircle; size: 18; color: AppTheme.primary }
                        Text {
                            width: parent.width - 26
                            text: root.texts.usernameAccountDeletionNotice
                            wrapMode: Text.Wrap
                            lineHeight: 1.4
                            font.pixelSize: 13
                            color: AppTheme.onSurface
                        }
                    }
                }
                // Store purchases not credited yet: each with its order and what to do first.
                Item { visible: heldBox.visible; width: 1; height: 12 }
                Rectangle {
                    id: heldBox
                    objectName: "delete-held-purchases"
                    readonly property var held: root.profile ? root.profile.heldPurchaseTexts : []
                    readonly property color amber: "#FF9800"
                    visible: held.length > 0
                    width: parent.width
                    height: heldColumn.implicitHeight + 24
                    radius: 12
                    color: AppTheme.alpha(heldBox.amber, 0.10)
                    border.width: 1
                    border.color: AppTheme.alpha(heldBox.amber, 0.40)
                    Column {
                        id: heldColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 8
                        Row {
                            spacing: 8
                            IconGlyph { codePoint: Icons.warningTriangle; size: 18; color: heldBox.amber }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                width: heldColumn.width - 26
                                text: root.texts.heldStorePurchasesTitle
                                wrapMode: Text.Wrap
                                font.pixelSize: 14
                                font.bold: true
                                color: AppTheme.onSurface
                            }
                        }
                        Repeater {
                            model: heldBox.held
                            Text {
                                required property string modelData
                                objectName: "delete-held-purchase"
                                width: heldColumn.width
                                text: modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                lineHeight: 1.4
                                font.pixelSize: 13
                                color: AppTheme.onSurface
                            }
                        }
                    }
                }
                Item { width: 1; height: 24 }
                AccountField {
                    id: passwordInput
                    objectName: "delete-password"
                    width: parent.width
                    label: root.texts.password
                    glyph: 0xe897
                    secret: true
                    obscured: true
                    field.onTextEdited: root.profile.password = field.text
                    field.onAccepted: root.profile.continueTapped()
                }
                Item { width: 1; height: 32 }
                Rectangle {
                    objectName: "delete-continue"
                    width: parent.width
                    height: 56
                    radius: 12
                    readonly property bool ready: root.profile !== null && root.profile.password.length > 0
                    color: ready ? AppTheme.error : AppTheme.alpha(AppTheme.error, 0.30)
                    LoadingSpinner { visible: root.busy; anchors.centerIn: parent; size: 24; color: "white" }
                    Text {
                        visible: !root.busy
                        anchors.centerIn: parent
                        text: root.usernameAccount ? root.texts.deleteMyAccount : root.texts.sendVerificationCode
                        font.pixelSize: 16
                        font.bold: true
                        color: "white"
                    }
                    TapArea {
                        anchors.fill: parent
                        enabled: !root.busy && parent.ready
                        onActivated: root.profile.continueTapped()
                    }
                }
                Item { width: 1; height: 16 }
                AppButton {
                    objectName: "delete-cancel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: "text"
                    accent: AppTheme.alpha(AppTheme.onSurface, 0.60)
                    text: root.texts.cancel
                    onClicked: root.profile.back()
                }
            }

            // Code step.
            Column {
                objectName: "delete-code-step"
                visible: root.codeStep
                width: parent.width
                spacing: 0
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.texts.codeSentTo
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: AppTheme.alpha(AppTheme.onSurface, 0.70)
                }
                Item { width: 1; height: 4 }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.profile ? root.profile.email : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppTheme.error
                    elide: Text.ElideMiddle
                }
                Item { width: 1; height: 12 }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.texts.emailMayTakeMinutes
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    font.italic: true
                    color: AppTheme.alpha(AppTheme.onSurface, 0.50)
                }
                Item { width: 1; height: 32 }
                VerificationCodeInput {
                    id: codeInput
                    objectName: "delete-code"
                    width: parent.width
                    activeColor: AppTheme.error
                    hasError: root.profile !== null && root.profile.codeError.length > 0
                    onChanged: root.profile.codeEdited()
                    onCompleted: root.profile.codeCompleted()
                }
                Item { visible: codeErrorText.visible; width: 1; height: 16 }
                Text {
                    id: codeErrorText
                    objectName: "delete-code-error"
                    visible: root.profile !== null && root.profile.codeError.length > 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.profile ? root.profile.codeError : ""
                    font.pixelSize: 13
                    color: AppTheme.error
                }
                Item { width: 1; height: 48 }
                Rectangle {
                    objectName: "delete-verify"
                    x: 24
                    width: parent.width - 48
                    height: 56
                    radius: 12
                    color: AppTheme.error
                    LoadingSpinner { visible: root.busy; anchors.centerIn: parent; size: 24; color: "white" }
                    Text {
                        visible: !root.busy
                        anchors.centerIn: parent
                        text: root.texts.deleteMyAccount
                        font.pixelSize: 16
                        font.bold: true
                        color: "white"
                    }
                    TapArea {
                        anchors.fill: parent
                        enabled: !root.busy
                        onActivated: root.profile.verifyTapped()
                    }
                }
                Item { width: 1; height: 16 }
                Text {
                    objectName: "delete-resend"
                    anchors.horizontalCenter: parent.horizontalCenter
                    readonly property bool ready: root.profile !== null && root.profile.resendCountdown < 1
                    text: ready ? root.texts.resendCode : root.texts.resendCodeIn(String(root.profile ? root.profile.resendCountdown : 0))
                    font.pixelSize: 14
                    font.bold: ready
                    color: ready ? AppTheme.error : AppTheme.alpha(AppTheme.onSurface, 0.50)
                    TapArea {
                        anchors.fill: parent
                        anchors.margins: -8
                        enabled: parent.ready
                        onActivated: root.profile.resendTapped()
                    }
                }
                Item { width: 1; height: 40 }
            }
        }
    }

    PageBackButton {
        objectName: "delete-steps-back"
        x: 16
        y: 16
        onClicked: root.profile.back()
    }
}
