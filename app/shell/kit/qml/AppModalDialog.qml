import QtQuick
import QtQuick.Templates as T
import Tarnvale

// A modal dialog as high as its content: centred, 24 from the window's edges, at most 480 wide
// and 0.75 of the window high; with `sheet`, a bottom sheet with a drag handle instead. Header:
// icon, title and a close icon. finish(value) closes it with a value; the close icon, Escape, a
// tap outside (and dragging a sheet down) close it without one. The declared children form the
// body (give them the body's width; `bodyMaxHeight` is what is left for them), `actions` the
// row at the end edge under it.
// Built on the template popup, not a styled one: the style's module is not loaded for it.
T.Popup {
    id: dialog
    property string title
    property int icon: 0
    property color accent: AppTheme.primary
    property int titleWeight: 800
    property real titleSize: 20
    property bool sheet: false
    // False: the close icon is disabled (a dismissal from outside still closes).
    property bool closable: true
    property string closeIconName: "app-dialog-close-icon"
    property QtObject viewOpener: null
    property bool done: false
    default property alias content: body.data
    property alias actions: actionRow.data
    readonly property var sm: ScreenScale.metrics
    readonly property real windowWidth: parent ? parent.width : 800
    readonly property real windowHeight: parent ? parent.height : 600
    readonly property real maxHeight: sheet ? windowHeight * 0.9 : Math.max(0, Math.min(windowHeight - 48, windowHeight * 0.75))
    readonly property real bodyMaxHeight: Math.max(0, maxHeight - frame.fixedHeight)
    property real dragOffset: 0
    signal finished(var value)

    function finish(value) {
        if (done)
            return
        done = true
        finished(value)
        close()
    }

    modal: true
    dim: true
    padding: 0
    clip: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    // Escape reaches a pop-up only while it holds the focus.
    focus: true
    width: sheet ? Math.min(windowWidth, 720) : Math.max(0, Math.min(480, windowWidth - 48))
    height: Math.min(frame.implicitHeight, maxHeight)
    x: (windowWidth - width) / 2
    y: sheet ? windowHeight - height + dragOffset : (windowHeight - height) / 2
    onAboutToHide: finish(undefined)

    // The dim the styled popup had: its palette's shadow colour at half strength.
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0x28 / 255, 0x28 / 255, 0x2B / 255, 0.5)
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    background: Rectangle {
        radius: dialog.sheet ? AppTheme.dialogRadius : 20
        color: dialog.sheet ? AppTheme.pageBackground : AppTheme.dialogBackground
        border.width: dialog.sheet ? 0 : 1
        border.color: AppTheme.dialogBorder
        // A sheet's bottom corners sit on the window's edge: square.
        Rectangle {
            visible: dialog.sheet
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    contentData: [
        Column {
            id: frame
            readonly property real fixedHeight: (handle.visible ? handle.height : 0) + header.height
                + (divider.visible ? divider.height : 0) + actionBar.height
            width: dialog.width
            Item {
                id: handle
                // Dragging down closes the sheet, as the close icon (the keyboard's way) does.
                readonly property Item keyboardProxy: closeButton
                visible: dialog.sheet
                width: parent.width
                height: dialog.sm.size(28)
                Rectangle {
                    objectName: "app-dialog-handle"
                    y: dialog.sm.size(12)
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: dialog.sm.size(40)
                    height: dialog.sm.size(4)
                    radius: height / 2
                    color: AppTheme.alpha(dialog.accent, 0.30)
                }
                DragHandler {
                    target: null
                    xAxis.enabled: false
                    onTranslationChanged: dialog.dragOffset = Math.max(0, translation.y)
                    onActiveChanged: {
                        if (!active) {
                            if (dialog.dragOffset > dialog.height * 0.25)
                                dialog.finish(undefined)
                            dialog.dragOffset = 0
                        }
                    }
                }
            }
            Item {
                id: header
                // The close icon's own padding stands for the end margin.
                anchors.left: parent.left
                anchors.leftMargin: dialog.sm.size(20)
                anchors.right: parent.right
                anchors.rightMargin: dialog.sm.size(12)
                height: Math.max(closeButton.height, titleText.implicitHeight) + dialog.sm.size(dialog.sheet ? 8 : 24)
                IconGlyph {
                    id: titleIcon
                    visible: dialog.icon !== 0
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: dialog.icon
                    size: dialog.sm.iconSize(24)
                    color: dialog.accent
                }
                Text {
                    id: titleText
                    objectName: "app-dialog-title"
                    anchors.left: titleIcon.visible ? titleIcon.right : parent.left
                    anchors.leftMargin: titleIcon.visible ? dialog.sm.size(12) : 0
                    anchors.right: closeButton.left
                    anchors.rightMargin: dialog.sm.size(4)
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: dialog.sm.fontSize(dialog.titleSize)
                    font.weight: dialog.titleWeight
                    color: AppTheme.onSurface
                }
                AppButton {
                    id: closeButton
                    objectName: dialog.closeIconName
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "text"
                    glyph: Icons.close
                    accent: AppTheme.alpha(AppTheme.onSurface, 0.5)
                    enabled: dialog.closable
                    Accessible.name: Kit.dialogCloseLabel(dialog.viewOpener)
                    callback: function() { dialog.finish(undefined) }
                }
            }
            AppDivider {
                id: divider
                visible: !dialog.sheet
                width: parent.width
            }
            Column {
                id: body
                objectName: "app-dialog-body"
                width: parent.width
            }
            Item {
                id: actionBar
                visible: actionRow.children.length > 0
                width: parent.width
                height: visible ? actionRow.implicitHeight + dialog.sm.size(16) + dialog.sm.size(20) : 0
                Row {
                    id: actionRow
                    objectName: "app-dialog-actions"
                    anchors.right: parent.right
                    anchors.rightMargin: dialog.sm.size(20)
                    y: dialog.sm.size(16)
                    spacing: dialog.sm.size(8)
                }
            }
        }
    ]
}
