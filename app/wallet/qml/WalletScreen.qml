import QtQuick
import Tarnvale

// The account's wallet: balance card with the withdraw button, the direction filter and the
// transactions; a tap on one opens its details.
PageScaffold {
    id: screen
    objectName: "WalletScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts

    WalletScreenState {
        id: wallet
        objectName: "wallet-state"
        detailContent: detailComponent
    }

    Item {
        id: page
        anchors.fill: parent
        opacity: Kit.cubic(0.42, 0, 0.58, 1, wallet.entryProgress)

        Item {
            id: topBar
            objectName: "wallet-top-bar"
            width: parent.width
            height: screen.sm.size(72)
            PageBackButton {
                objectName: "wallet-back"
                // Anchored, so a mirrored window puts it at the right and the refresh at the left.
                anchors.left: parent.left
                anchors.leftMargin: screen.sm.size(16)
                anchors.verticalCenter: parent.verticalCenter
                onClicked: wallet.back()
            }
            Text {
                anchors.centerIn: parent
                text: screen.texts.wallet
                font.pixelSize: screen.sm.fontSize(20)
                font.bold: true
                color: AppTheme.onSurface
            }
            Rectangle {
                objectName: "wallet-refresh"
                anchors.right: parent.right
                anchors.rightMargin: screen.sm.size(16)
                anchors.verticalCenter: parent.verticalCenter
                width: screen.sm.size(40)
                height: width
                radius: width / 2
                color: refreshArea.containsMouse ? AppTheme.alpha(AppTheme.primary, 0.10) : "transparent"
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: Icons.refresh
                    size: screen.sm.iconSize(24)
                    color: AppTheme.onSurface
                }
                TapArea {
                    id: refreshArea
                    anchors.fill: parent
                    label: screen.texts.refresh
                    onActivated: wallet.refresh()
                }
            }
        }

        RefreshablePage {
            id: body
            anchors.top: topBar.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            color: "transparent"
            refresh: function () { wallet.refresh() }

            WalletBalanceCard {
                width: body.contentWidth
                walletState: wallet
            }
            Row {
                objectName: "wallet-filters"
                spacing: screen.sm.size(8)
                FilterChipButton { objectName: "wallet-filter-all"; label: screen.texts.all; selected: wallet.transactionFilter === "all"; onTapped: wallet.transactionFilter = "all" }
                FilterChipButton { objectName: "wallet-filter-credit"; label: screen.texts.income; selected: wallet.transactionFilter === "credit"; onTapped: wallet.transactionFilter = "credit" }
                FilterChipButton { objectName: "wallet-filter-debit"; label: screen.texts.expense; selected: wallet.transactionFilter === "debit"; onTapped: wallet.transactionFilter = "debit" }
            }
            Item {
                objectName: "wallet-loading"
                visible: wallet.isLoading
                width: body.contentWidth
                height: screen.sm.size(160)
                LoadingSpinner {
                    anchors.centerIn: parent
                    size: 48
                    strokeWidth: 3.5
                }
            }
            Column {
                objectName: "wallet-transactions"
                visible: !wallet.isLoading && wallet.transactions.count > 0
                width: body.contentWidth
                Repeater {
                    model: wallet.transactions
                    IconListTile {
                        id: tile
                        required property int index
                        required property string amountText
                        required property color color
                        required icon
                        required title
                        required subtitle
                        objectName: "wallet-transaction-" + index
                        // Unparented while the page is torn down.
                        width: parent ? parent.width : 0
                        accent: color
                        tapCallback: function () { wallet.showTransactionDetail(tile.index) }
                        // Built by the tile's Loader, which keeps this file's context; the lint
                        // cannot follow that (a bound component cannot be loaded at all).
                        // qmllint disable unqualified
                        trailing: Component {
                            Text {
                                text: tile.amountText
                                color: tile.color
                                font.pixelSize: 15
                                font.bold: true
                            }
                        }
                        // qmllint enable unqualified
                    }
                }
            }
            Column {
                objectName: "wallet-empty"
                visible: !wallet.isLoading && wallet.transactions.count === 0
                width: body.contentWidth
                topPadding: screen.sm.size(48)
                spacing: screen.sm.size(12)
                IconGlyph {
                    anchors.horizontalCenter: parent.horizontalCenter
                    codePoint: Icons.receipt
                    size: 64
                    color: AppTheme.alpha(AppTheme.onSurface, 0.30)
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: screen.texts.noTransactionsFound
                    color: AppTheme.alpha(AppTheme.onSurface, 0.50)
                    font.pixelSize: 14
                }
            }
        }
    }

    // The detail dialog's body, built by the dialog's Loader in this file's context (see above).
    Component {
        id: detailComponent
        WalletTransactionDetail { detail: wallet.detail } // qmllint disable unqualified
    }
}
