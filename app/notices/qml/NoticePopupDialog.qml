pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Tarnvale

// The pop-up of the newest unseen notice, with how many more wait in the inbox. Closes with
// "viewAll" when the user asks for the notices page, else without a value.
AppModalDialog {
    id: dialog
    objectName: "notice-popup-dialog"
    property var notices: []
    property int moreCount: 0
    readonly property var texts: Localization.texts
    title: texts.noticesTitle
    icon: 0xe85a
    closeIconName: "notice-popup-close-icon"

    Flickable {
        id: list
        objectName: "notice-popup-list"
        readonly property real pad: dialog.sm.size(20)
        width: parent.width
        height: Math.min(contentHeight, Math.max(0, dialog.bodyMaxHeight - more.height))
        contentWidth: width
        contentHeight: items.height + 2 * pad
        clip: true
        flickableDirection: Flickable.VerticalFlick
        Component.onCompleted: AppScrollBehavior.apply(list, null)
        T.ScrollBar.vertical: AppScrollBar {}
        Column {
            id: items
            x: list.pad
            y: list.pad
            width: list.width - 2 * list.pad
            Repeater {
                model: dialog.notices
                Column {
                    id: item
                    required property var modelData
                    required property int index
                    objectName: "notice-popup-item-" + modelData.id
                    width: items.width
                    Item { visible: item.index > 0; width: 1; height: 12 }
                    AppDivider { visible: item.index > 0; width: parent.width }
                    Item { visible: item.index > 0; width: 1; height: 12 }
                    Text {
                        width: parent.width
                        text: item.modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: dialog.sm.fontSize(17)
                        font.weight: 800
                        color: AppTheme.onSurface
                    }
                    Item { width: 1; height: 7 }
                    Text {
                        width: parent.width
                        text: item.modelData.content
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeight: 1.45
                        font.pixelSize: dialog.sm.fontSize(14)
                        color: AppTheme.alpha(AppTheme.onSurface, 0.78)
                    }
                    Item { width: 1; height: 10 }
                    Text {
                        width: parent.width
                        text: item.modelData.meta
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: dialog.sm.fontSize(12)
                        color: AppTheme.alpha(AppTheme.onSurface, 0.42)
                    }
                }
            }
        }
    }
    Item {
        id: more
        visible: dialog.moreCount > 0
        width: parent.width
        height: visible ? moreText.implicitHeight : 0
        Text {
            id: moreText
            objectName: "notice-popup-more-unread"
            x: list.pad
            width: parent.width - 2 * list.pad
            text: dialog.texts.moreUnreadInInbox(dialog.moreCount)
            wrapMode: Text.Wrap
            font.pixelSize: dialog.sm.fontSize(12)
            color: AppTheme.onSurfaceVariant
        }
    }

    actions: [
        AppButton {
            objectName: "notice-popup-view-all"
            kind: "text"
            text: dialog.texts.viewAll
            callback: function() {
                Kit.selectionFeedback()
                dialog.finish("viewAll")
            }
        },
        AppButton {
            objectName: "notice-popup-close-button"
            kind: "filled"
            text: dialog.texts.close
            callback: function() { dialog.finish(undefined) }
        }
    ]
}
