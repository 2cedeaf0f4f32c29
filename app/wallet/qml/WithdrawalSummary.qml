pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// What the withdrawal pays out: balance, fees and the estimate in AUD.
Rectangle {
    id: card
    objectName: "withdraw-summary"
    property var form: ({})
    property string code
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property real pad: sm.size(16)
    height: column.implicitHeight + 2 * pad
    radius: sm.size(12)
    color: AppTheme.alpha(AppTheme.primary, 0.06)
    border.width: 1
    border.color: AppTheme.alpha(AppTheme.primary, 0.14)

    component SummaryRow: Item {
        id: row
        property string label
        property string value
        property color valueColor: AppTheme.onSurface
        property string tag
        height: Math.max(rowLabel.implicitHeight, rowValue.implicitHeight)
        Row {
            spacing: ScreenScale.metrics.size(6)
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            Text {
                id: rowLabel
                text: row.label
                font.pixelSize: 13
                color: AppTheme.alpha(AppTheme.onSurface, 0.70)
            }
            Rectangle {
                visible: row.tag.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: tagText.implicitWidth + ScreenScale.metrics.size(10)
                height: tagText.implicitHeight + ScreenScale.metrics.size(4)
                radius: height / 2
                color: AppTheme.alpha(AppTheme.primary, 0.12)
                Text {
                    id: tagText
                    anchors.centerIn: parent
                    text: row.tag
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: AppTheme.primary
                }
            }
        }
        Text {
            id: rowValue
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.value
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: row.valueColor
        }
    }

    Column {
        id: column
        x: card.pad
        y: card.pad
        width: card.width - 2 * card.pad
        spacing: card.sm.size(10)
        Row {
            spacing: card.sm.size(8)
            IconGlyph {
                codePoint: Icons.wallet
                size: card.sm.iconSize(20)
                color: AppTheme.primary
            }
            Text {
                text: card.texts.withdrawalSummary
                font.pixelSize: 15
                font.bold: true
                color: AppTheme.onSurface
            }
        }
        SummaryRow { width: parent.width; label: card.texts.walletBalance; value: card.form.balanceText || "" }
        SummaryRow {
            width: parent.width
            objectName: "withdraw-fee"
            label: card.texts.processingFee
            value: card.form.feeText || ""
            valueColor: AppTheme.error
        }
        SummaryRow {
            width: parent.width
            objectName: "withdraw-conversion"
            label: card.texts.conversionFee
            tag: card.code
            value: card.form.conversionText || ""
            valueColor: AppTheme.error
        }
        AppDivider { width: parent.width }
        Item {
            width: parent.width
            height: payout.implicitHeight
            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: card.texts.youWillReceive
                font.pixelSize: 14
                font.bold: true
                color: AppTheme.onSurface
            }
            Text {
                id: payout
                objectName: "withdraw-payout"
                anchors.right: parent.right
                text: card.form.payoutText || ""
                font.pixelSize: 16
                font.bold: true
                color: AppTheme.isDark ? "#3FB8A0" : "#075A4C"
            }
        }
        Row {
            width: parent.width
            spacing: card.sm.size(6)
            IconGlyph {
                codePoint: Icons.infoCircle
                size: card.sm.iconSize(14)
                color: AppTheme.alpha(AppTheme.onSurface, 0.50)
            }
            Text {
                width: parent.width - card.sm.size(20)
                text: card.texts.finalAmountMayVary
                font.pixelSize: 11
                wrapMode: Text.Wrap
                color: AppTheme.alpha(AppTheme.onSurface, 0.50)
            }
        }
    }
}
