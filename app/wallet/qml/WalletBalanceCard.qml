pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The teal balance card: wallet id, the balance, the clearing breakdown and the withdraw button.
Rectangle {
    id: card
    objectName: "wallet-balance-card"
    property WalletScreenState walletState
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property real pad: sm.size(20)

    height: column.implicitHeight + 2 * pad
    radius: sm.size(16)
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "#075A4C" }
        GradientStop { position: 1; color: "#0E8C76" }
    }

    Column {
        id: column
        x: card.pad
        y: card.pad
        width: card.width - 2 * card.pad
        spacing: card.sm.size(12)

        Item {
            width: parent.width
            height: badge.height
            Rectangle {
                id: badge
                anchors.left: parent.left
                width: card.sm.size(40)
                height: width
                radius: width / 2
                color: Qt.rgba(1, 1, 1, 0.18)
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: Icons.wallet
                    size: card.sm.iconSize(22)
                    color: "white"
                }
            }
            Text {
                objectName: "wallet-id"
                anchors.left: badge.right
                anchors.leftMargin: card.sm.size(12)
                anchors.right: currency.left
                anchors.rightMargin: card.sm.size(12)
                anchors.verticalCenter: parent.verticalCenter
                visible: card.walletState.walletId.length > 0
                text: card.walletState.walletId
                horizontalAlignment: Text.AlignLeft
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 10
                color: Qt.rgba(1, 1, 1, 0.70)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                id: currency
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: card.texts.audLabel.length > 0 ? card.texts.audLabel : "AUD"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.90)
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: card.texts.currentBalance
            font.pixelSize: 14
            color: Qt.rgba(1, 1, 1, 0.80)
        }
        Text {
            objectName: "wallet-balance"
            width: parent.width
            text: card.walletState.balanceText
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: 36
            font.bold: true
            color: "white"
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 14
        }
        Rectangle {
            objectName: "wallet-breakdown"
            visible: card.walletState.showBreakdown
            width: parent.width
            height: breakdown.implicitHeight + 2 * card.sm.size(12)
            radius: card.sm.size(12)
            color: breakdownArea.containsMouse ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.12)
            Column {
                id: breakdown
                x: card.sm.size(12)
                y: card.sm.size(12)
                width: parent.width - 2 * card.sm.size(12)
                spacing: card.sm.size(6)
                Item {
                    width: parent.width
                    height: breakdownTitle.implicitHeight
                    Text {
                        id: breakdownTitle
                        anchors.left: parent.left
                        text: card.texts.commissionBalance
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, 0.90)
                    }
                    IconGlyph {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xe88f
                        size: card.sm.iconSize(18)
                        color: Qt.rgba(1, 1, 1, 0.90)
                    }
                }
                Repeater {
                    model: [
                        { label: card.texts.total, value: card.walletState.balanceText, alpha: 0.75, bold: false },
                        { label: card.texts.clearing, value: card.walletState.clearingText, alpha: 0.75, bold: false },
                        { label: card.texts.balanceAvailable, value: card.walletState.availableText, alpha: 0.95, bold: true }
                    ]
                    Item {
                        id: breakdownRow
                        required property var modelData
                        width: breakdown.width
                        height: rowLabel.implicitHeight
                        Text {
                            id: rowLabel
                            anchors.left: parent.left
                            text: breakdownRow.modelData.label
                            font.pixelSize: 13
                            font.weight: breakdownRow.modelData.bold ? Font.DemiBold : Font.Normal
                            color: Qt.rgba(1, 1, 1, breakdownRow.modelData.alpha)
                        }
                        Text {
                            anchors.right: parent.right
                            text: breakdownRow.modelData.value
                            font.pixelSize: 13
                            font.weight: breakdownRow.modelData.bold ? Font.Bold : Font.Normal
                            color: Qt.rgba(1, 1, 1, breakdownRow.modelData.alpha)
                        }
                    }
                }
            }
            TapArea {
                id: breakdownArea
                anchors.fill: parent
                onActivated: card.walletState.showBreakdownInfo()
            }
        }
        AppButton {
            objectName: "wallet-withdraw"
            width: parent.width
            kind: "outlined"
            accent: "white"
            glyph: 0xe5d8
            text: card.texts.withdraw
            onClicked: card.walletState.withdrawTapped()
        }
        // Why Withdraw waits, or how the last withdrawal ended (also after its form closed).
        Rectangle {
            objectName: "wallet-withdrawal-note"
            visible: card.walletState.withdrawalNote.length > 0
            width: parent.width
            height: noteRow.implicitHeight + 2 * card.sm.size(10)
            radius: card.sm.size(10)
            color: card.walletState.withdrawalNoteKind === "error" ? Qt.rgba(0.96, 0.26, 0.21, 0.30)
                 : card.walletState.withdrawalNoteKind === "success" ? Qt.rgba(0.30, 0.69, 0.31, 0.30)
                 : Qt.rgba(1, 1, 1, 0.14)
            Row {
                id: noteRow
                x: card.sm.size(12)
                y: card.sm.size(10)
                width: parent.width - 2 * card.sm.size(12)
                spacing: card.sm.size(8)
                IconGlyph {
                    id: noteIcon
                    codePoint: card.walletState.withdrawalNoteKind === "error" ? 0xe000
                             : card.walletState.withdrawalNoteKind === "success" ? 0xe86c : 0xe88b
                    size: card.sm.iconSize(18)
                    color: "white"
                }
                Text {
                    objectName: "wallet-withdrawal-note-text"
                    width: noteRow.width - noteIcon.width - noteRow.spacing
                    text: card.walletState.withdrawalNote
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: "white"
                }
            }
        }
    }
}
