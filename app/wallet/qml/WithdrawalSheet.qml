pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// The modal sheet of the withdrawal form. The wallet page makes it and sets up its state;
// finish() closes it (as closeAppDialog does), so does a tap outside or the close button.
Popup {
    id: sheet
    objectName: "app-dialog-sheet"
    property QtObject viewOpener: null
    property bool done: false
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    // What the sheet is called, as its header says it.
    readonly property string title: texts.withdrawFunds
    signal finished(var value)

    function finish(value) {
        if (done)
            return
        done = true
        form.formState.markClosed()
        finished(value)
        close()
    }

    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape reaches a pop-up only while it holds the focus.
    focus: true
    width: parent ? Math.min(parent.width, 720) : 480
    height: parent ? Math.min(parent.height * 0.85, panel.implicitHeight) : 600
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    onAboutToHide: finish(undefined)

    background: Item {}
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    contentItem: Item { // qmllint disable deferred-property-id
        // Lookups from inside the sheet continue at the sheet, and from there at its opener.
        property QtObject viewOpener: sheet
        Rectangle {
            id: panel
            objectName: "withdraw-panel"
            anchors.fill: parent
            implicitHeight: header.height + divider.height + form.implicitHeight + sheet.sm.size(16)
            color: AppTheme.pageBackground
            radius: AppTheme.dialogRadius
            // Only the top corners are round.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: parent.radius
                color: parent.color
            }
            Rectangle {
                id: handle
                y: sheet.sm.size(10)
                anchors.horizontalCenter: parent.horizontalCenter
                width: sheet.sm.size(40)
                height: sheet.sm.size(4)
                radius: height / 2
                color: AppTheme.alpha(AppTheme.onSurface, 0.25)
            }
            Item {
                id: header
                width: parent.width
                height: sheet.sm.size(84)
                IconGlyph {
                    id: upIcon
                    anchors.left: parent.left
                    anchors.leftMargin: sheet.sm.size(24)
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xe5d8
                    size: sheet.sm.iconSize(26)
                    color: AppTheme.primary
                }
                Column {
                    anchors.left: upIcon.right
                    anchors.leftMargin: sheet.sm.size(12)
                    anchors.right: closeButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: sheet.sm.size(2)
                    Text {
                        objectName: "withdraw-title"
                        text: sheet.texts.withdrawFunds
                        font.pixelSize: sheet.sm.fontSize(20)
                        font.bold: true
                        color: AppTheme.onSurface
                    }
                    Text {
                        objectName: "withdraw-available"
                        text: sheet.texts.balanceAvailable + ": " + form.formState.availableText
                        font.pixelSize: 13
                        color: AppTheme.alpha(AppTheme.onSurface, 0.70)
                    }
                }
                Rectangle {
                    id: closeButton
                    objectName: "withdraw-close"
                    anchors.right: parent.right
                    anchors.rightMargin: sheet.sm.size(16)
                    anchors.verticalCenter: parent.verticalCenter
                    width: sheet.sm.size(40)
                    height: width
                    radius: width / 2
                    color: closeArea.containsMouse ? AppTheme.alpha(AppTheme.onSurface, 0.08) : "transparent"
                    IconGlyph {
                        anchors.centerIn: parent
                        codePoint: Icons.close
                        size: sheet.sm.iconSize(22)
                        color: AppTheme.onSurface
                    }
                    TapArea {
                        id: closeArea
                        anchors.fill: parent
                        label: sheet.texts.close
                        onActivated: sheet.finish(undefined)
                    }
                }
            }
            AppDivider {
                id: divider
                anchors.top: header.bottom
                width: parent.width
            }
            WithdrawalForm {
                id: form
                anchors.top: divider.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                windowHeight: sheet.parent ? sheet.parent.height : 800
            }
        }
    }

    Connections {
        target: sheet.parent
        function onWidthChanged() { form.formState.rebuild() }
        function onHeightChanged() { form.formState.rebuild() }
    }
}
