import QtQuick
import Tarnvale

// The pop-up of the newest unseen notice, with how many more wait in the inbox. Closes with
// "viewAll" when the user asks for the notices page, else without a value.
AppDialogSheet {
    id: sheet
    objectName: "notice-popup-dialog"
    property var notices: []
    property int moreCount: 0
    readonly property var texts: Localization.texts
    readonly property var sm: ScreenScale.metrics
    title: texts.noticesTitle
    icon: 0xe85a

    // The card's loaders build these components, so they reach the sheet by its id (a bound
    // component could not be built there); qmllint cannot see that scope.
    // qmllint disable unqualified
    contentComponent: Component {
        PaddedScrollView {
            objectName: "notice-popup-list"
            Column {
                width: parent.width
                spacing: 12
                Repeater {
                    model: sheet.notices
                    Column {
                        id: item
                        required property var modelData
                        required property int index
                        objectName: "notice-popup-item-" + modelData.id
                        width: parent.width
                        AppDivider { visible: item.index > 0; width: parent.width }
                        Text {
                            width: parent.width
                            text: item.modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: sheet.sm.fontSize(17)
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
                            font.pixelSize: sheet.sm.fontSize(14)
                            color: AppTheme.alpha(AppTheme.onSurface, 0.78)
                        }
                        Item { width: 1; height: 10 }
                        Text {
                            width: parent.width
                            text: item.modelData.meta
                            textFormat: Text.PlainText
                            font.pixelSize: sheet.sm.fontSize(12)
                            color: AppTheme.alpha(AppTheme.onSurface, 0.42)
                        }
                    }
                }
                Text {
                    objectName: "notice-popup-more-unread"
                    visible: sheet.moreCount > 0
                    width: parent.width
                    text: sheet.texts.moreUnreadInInbox(sheet.moreCount)
                    wrapMode: Text.Wrap
                    font.pixelSize: sheet.sm.fontSize(12)
                    color: AppTheme.onSurfaceVariant
                }
            }
        }
    }

    actionComponent: Component {
        Row {
            layoutDirection: Qt.RightToLeft
            spacing: 8
            AppButton {
                objectName: "notice-popup-close-button"
                kind: "filled"
                text: sheet.texts.close
                callback: function() { sheet.finish(undefined) }
            }
            AppButton {
                objectName: "notice-popup-view-all"
                kind: "text"
                text: sheet.texts.viewAll
                callback: function() {
                    Kit.selectionFeedback()
                    sheet.finish("viewAll")
                }
            }
        }
    }
    // qmllint enable unqualified
}
