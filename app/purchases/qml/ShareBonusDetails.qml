pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// What the share bonus gives and how to earn it; its button closes with "share".
AppDialogSheet {
    id: sheet
    property var bonus: ({})
    property var steps: []
    readonly property var texts: Localization.texts
    title: bonus.title || ""
    icon: 0xe80d

    contentView: PaddedScrollView {
        Column {
            width: parent.width
            spacing: 20
            SectionCard {
                width: parent.width
                title: sheet.texts.productDetails
                InfoRow { width: parent.width; label: sheet.texts.price; value: sheet.texts.bonus }
                InfoRow { width: parent.width; label: sheet.texts.duration; value: sheet.bonus.amountText || "" }
            }
            SectionCard {
                width: parent.width
                title: sheet.texts.howItWorks
                Repeater {
                    model: sheet.steps
                    Row {
                        id: step
                        required property string modelData
                        width: parent.width
                        spacing: 12
                        IconGlyph { codePoint: 0xe5ca; size: 18; color: sheet.accent }
                        Text {
                            width: parent.width - 30
                            text: step.modelData
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: AppTheme.onSurface
                        }
                    }
                }
            }
        }
    }
    actionView: DialogActionButton {
        objectName: "share-bonus-share"
        label: sheet.texts.share
        callback: function() { Kit.selectionFeedback(); sheet.finish("share") }
    }
}
