import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// The modal bottom sheet behind showAppDialog. finish(value) closes it with a value; a tap
// outside, Escape or dragging it down closes it without one.
Popup {
    id: sheet
    objectName: "app-dialog-sheet"
    property string title
    property int icon: 0
    property color accent: AppTheme.primary
    property Component contentComponent: null
    property Component actionComponent: null
    // Items of the caller's own file in place of the two components (see AppDialogCard).
    property Item contentView: null
    property Item actionView: null
    property string message
    // Empty: the localized "close" text.
    property string closeLabel
    // A footer of the caller's may not close the sheet: the header then has a close control.
    property bool headerClose: actionComponent !== null || actionView !== null
    property QtObject viewOpener: null
    property bool done: false
    readonly property alias card: card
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
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape reaches a pop-up only while it holds the focus.
    focus: true
    width: parent ? Math.min(parent.width, 720) : 480
    height: card.height
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height + card.dragOffset : 0
    onAboutToHide: finish(undefined)

    background: Item {}
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    // The card needs an id for its drag handler; built at once is what a sheet wants anyway.
    contentItem: Item { // qmllint disable deferred-property-id
        // Lookups from inside the sheet continue at the sheet, and from there at its opener.
        property QtObject viewOpener: sheet
        AppDialogCard {
            id: card
            property real dragOffset: 0
            width: parent.width
            windowHeight: sheet.parent ? sheet.parent.height : 800
            title: sheet.title
            icon: sheet.icon
            accent: sheet.accent
            content: sheet.contentView !== null ? null : sheet.contentComponent !== null ? sheet.contentComponent : infoBody
            action: sheet.actionView !== null ? null : sheet.actionComponent !== null ? sheet.actionComponent : closeButton
            contentView: sheet.contentView
            actionView: sheet.actionView
            closeVisible: sheet.headerClose
            onCloseRequested: sheet.finish(undefined)

            DragHandler {
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                onTranslationChanged: card.dragOffset = Math.max(0, translation.y)
                onActiveChanged: {
                    if (!active) {
                        if (card.dragOffset > card.height * 0.25)
                            sheet.finish(undefined)
                        card.dragOffset = 0
                    }
                }
            }
        }
    }

    // The card's loaders build these two inside the card, so they reach the sheet by its id
    // (a bound component could not be built there).
    Component {
        id: infoBody
        PaddedScrollView {
            label: sheet.title // qmllint disable unqualified
            Text {
                width: parent.width
                text: sheet.message // qmllint disable unqualified
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.5
                font.pixelSize: ScreenScale.metrics.bodyFontSize()
                color: AppTheme.onSurface
            }
        }
    }
    Component {
        id: closeButton
        DialogActionButton {
            objectName: "app-dialog-close"
            label: sheet.closeLabel.length > 0 ? sheet.closeLabel : Kit.dialogCloseLabel(sheet.viewOpener) // qmllint disable unqualified
            filled: true
            onClicked: sheet.finish(undefined) // qmllint disable unqualified
        }
    }
}
