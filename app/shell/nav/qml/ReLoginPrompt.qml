import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tarnvale

// The session-expired prompt. finished(choice) tells how it closed: "primary", "second",
// "skip", or "" for a tap on the barrier or Escape.
Popup {
    id: prompt
    objectName: "relogin-prompt"
    property bool showSecondAction: false
    property QtObject viewOpener: null
    property bool done: false
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    signal finished(string choice)

    function finish(choice) {
        if (done)
            return
        done = true
        finished(choice)
        close()
    }

    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape reaches a pop-up only while it holds the focus.
    focus: true
    width: Math.min(sm.size(340), parent ? parent.width - 32 : 340)
    height: card.implicitHeight
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    onAboutToHide: finish("")

    T.Overlay.modal: Rectangle {
        objectName: "relogin-barrier"
        color: Qt.rgba(0, 0, 0, 221 / 255)
    }
    background: Rectangle {
        color: AppTheme.dialogBackground
        radius: AppTheme.dialogRadius
        border.width: 1
        border.color: AppTheme.dialogBorder
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
    }

    contentItem: Item { // qmllint disable deferred-property-id
        property QtObject viewOpener: prompt
        implicitHeight: card.implicitHeight
        Column {
            id: card
            width: parent.width
            padding: prompt.sm.size(22)
            spacing: prompt.sm.size(14)
            readonly property real inner: width - 2 * padding

            Row {
                objectName: "relogin-header"
                spacing: prompt.sm.size(10)
                IconGlyph {
                    codePoint: Icons.lockClock
                    size: prompt.sm.iconSize(26)
                    color: AppTheme.error
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    width: card.inner - prompt.sm.iconSize(26) - prompt.sm.size(10)
                    text: prompt.texts ? prompt.texts.sessionExpired : ""
                    color: AppTheme.error
                    font.pixelSize: prompt.sm.fontSize(19)
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Text {
                objectName: "relogin-explanation"
                width: card.inner
                text: prompt.texts ? prompt.texts.sessionExpiredMessage : ""
                color: AppTheme.onSurface
                font.pixelSize: prompt.sm.bodyFontSize()
                lineHeight: 1.35
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Rectangle {
                objectName: "relogin-note"
                width: card.inner
                height: noteRow.implicitHeight + 2 * prompt.sm.size(12)
                radius: prompt.sm.size(12)
                color: AppTheme.alpha(AppTheme.primary, 0.08)
                border.width: 1
                border.color: AppTheme.alpha(AppTheme.primary, 0.16)
                Row {
                    id: noteRow
                    x: prompt.sm.size(12)
                    y: prompt.sm.size(12)
                    spacing: prompt.sm.size(8)
                    IconGlyph {
                        codePoint: Icons.infoCircle
                        size: prompt.sm.iconSize(18)
                        color: AppTheme.primary
                    }
                    Text {
                        width: card.inner - 2 * prompt.sm.size(12) - prompt.sm.iconSize(18) - prompt.sm.size(8)
                        text: prompt.texts ? prompt.texts.sessionExpiryExplanation : ""
                        color: AppTheme.onSurfaceVariant
                        font.pixelSize: prompt.sm.smallFontSize()
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }
                }
            }
            PrimaryButton {
                objectName: "relogin-primary"
                width: card.inner
                buttonHeight: 48
                icon: Icons.login
                label: prompt.texts ? prompt.texts.loginAgain : ""
                onClicked: prompt.finish("primary")
            }
            Column {
                width: card.inner
                spacing: prompt.sm.size(2)
                PlainTextButton {
                    objectName: "relogin-second"
                    visible: prompt.showSecondAction
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: prompt.texts ? prompt.texts.logout : ""
                    onClicked: prompt.finish("second")
                }
                PlainTextButton {
                    objectName: "relogin-skip"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Skip"
                    onClicked: prompt.finish("skip")
                }
            }
        }
    }
}
