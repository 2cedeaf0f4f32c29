import QtQuick
import Tarnvale

// The order history: how many orders and what they cost, a filter by status, one card per order
// and the details dialog, from which a pending order can be cancelled.
Item {
    id: screen
    objectName: "OrdersScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    readonly property bool hasAccount: page.apiProvider !== null
    property var shownOrder: ({})

    Component.onCompleted: ScreenScale.update(screen)

    OrdersScreenState {
        id: page
        objectName: "orders-state"
    }

    function openDetails(order) {
        Kit.tapFeedback()
        shownOrder = order
        Kit.showAppDialog(screen, {
            title: texts.orderDetails,
            icon: 0xe873,
            content: detailsContent,
            action: order.pending ? cancelAction : closeAction
        })
    }

    Column {
        objectName: "orders-account-unavailable"
        visible: !screen.hasAccount
        anchors.centerIn: parent
        spacing: 12
        IconGlyph { anchors.horizontalCenter: parent.horizontalCenter; codePoint: Icons.errorCircle; size: 48; color: AppTheme.error }
        Text { text: screen.texts.serviceUnavailable; font.pixelSize: 16; color: AppTheme.onSurface }
    }

    PageScaffold {
        anchors.fill: parent
        visible: screen.hasAccount

        // The header stays while the list scrolls under it.
        Item {
            id: ordersHeader
            objectName: "orders-header"
            x: Math.max(20, (parent.width - 880) / 2)
            y: 20
            width: parent.width - 2 * x
            height: Math.max(back.height, 36)
            opacity: body.eased
            PageBackButton {
                id: back
                objectName: "orders-back"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                onClicked: {
                    Kit.tapFeedback()
                    AppRouter.pop()
                }
            }
            Text {
                objectName: "orders-title"
                anchors.left: back.right
                anchors.leftMargin: 16
                anchors.right: parent.right
                anchors.rightMargin: 48
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                text: screen.texts.orders
                font.pixelSize: 22
                font.weight: Font.Bold
                color: AppTheme.onSurface
            }
            LoadingSpinner {
                objectName: "orders-busy"
                visible: page.busy
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                size: 16
                strokeWidth: 2
            }
            Rectangle {
                objectName: "orders-refresh"
                visible: !page.busy
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                radius: 18
                color: "transparent"
                InkHighlight { radius: 18; pressed: refreshArea.pressed; hovered: refreshArea.containsMouse }
                IconGlyph { anchors.centerIn: parent; codePoint: Icons.refresh; size: 20; color: AppTheme.onSurface }
                TapArea {
                    id: refreshArea
                    label: screen.texts.refresh
                    anchors.fill: parent
                    onActivated: page.refreshTapped()
                }
            }
        }
        PullToRefresh {
            anchors.top: ordersHeader.bottom
            anchors.topMargin: 8
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            refresh: function() { return page.refresh() }
            Flickable {
                id: flick
                anchors.fill: parent
                contentWidth: width
                contentHeight: body.implicitHeight + 48
                flickableDirection: Flickable.VerticalFlick
                clip: true
                Component.onCompleted: AppScrollBehavior.apply(flick)

                Column {
                    id: body
                    readonly property real eased: Kit.cubic(0, 0, 0.58, 1, page.entryProgress)
                    x: Math.max(20, (flick.width - 880) / 2)
                    y: 12
                    width: flick.width - 2 * x
                    spacing: 20
                    opacity: eased
                    transform: Translate { y: (1 - body.eased) * 24 }


                    Rectangle {
                        objectName: "orders-summary"
                        width: parent.width
                        height: 88
                        radius: 16
                        gradient: Gradient {
                            GradientStop { position: 0; color: AppTheme.alpha(AppTheme.primary, 0.08) }
                            GradientStop { position: 1; color: AppTheme.alpha(AppTheme.primary, 0.02) }
                        }
                        border.width: 1
                        border.color: AppTheme.alpha(AppTheme.primary, 0.14)
                        Row {
                            anchors.left: parent.left
                            anchors.leftMargin: 20
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 16
                            Rectangle {
                                width: 48
                                height: 48
                                radius: 12
                                color: AppTheme.alpha(AppTheme.primary, 0.12)
                                IconGlyph { anchors.centerIn: parent; codePoint: 0xe54c; size: 24; color: AppTheme.primary }
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                Text {
                                    objectName: "orders-count"
                                    anchors.left: parent.left
                                    text: page.orderCount
                                    font.pixelSize: 22
                                    font.weight: Font.Bold
                                    color: AppTheme.primary
                                }
                                Text {
                                    anchors.left: parent.left
                                    text: screen.texts.totalOrders
                                    font.pixelSize: 13
                                    color: AppTheme.onSurfaceVariant
                                }
                            }
                        }
                        Column {
                            anchors.right: parent.right
                            anchors.rightMargin: 20
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                objectName: "orders-total"
                                anchors.right: parent.right
                                text: page.totalText
                                font.pixelSize: 22
                                font.weight: Font.Bold
                                color: "#4CAF50"
                            }
                            Text {
                                anchors.right: parent.right
                                text: screen.texts.totalSpent
                                font.pixelSize: 13
                                color: AppTheme.onSurfaceVariant
                            }
                        }
                    }

                    Flickable {
                        objectName: "orders-filters"
                        width: parent.width
                        height: chipRow.implicitHeight
                        // At least the bar's width, so the chips start at the reading start.
                        contentWidth: Math.max(width, chipRow.implicitWidth)
                        flickableDirection: Flickable.HorizontalFlick
                        clip: true
                        Row {
                            id: chipRow
                            anchors.left: parent.left
                            spacing: 8
                            // The dialog creates this file's components elsewhere, so the file cannot be
                            // bound; delegates reach the page by id.
                            // qmllint disable unqualified
                            Repeater {
                                model: page.chips
                                FilterChipButton {
                                    required property var modelData
                                    objectName: "orders-filter-" + modelData.key
                                    label: modelData.count > 0 ? modelData.label + " (" + modelData.count + ")" : modelData.label
                                    selected: modelData.selected
                                    onTapped: page.setFilter(modelData.key)
                                }
                            }
                            // qmllint enable unqualified
                        }
                    }

                    Item {
                        objectName: "orders-loading"
                        visible: page.listState === "loading"
                        width: parent.width
                        height: 160
                        LoadingSpinner { anchors.centerIn: parent; size: 40; strokeWidth: 3 }
                    }

                    Column {
                        objectName: "orders-error"
                        visible: page.listState === "error"
                        width: parent.width
                        spacing: 12
                        Item { width: 1; height: 24 }
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 72
                            height: 72
                            radius: 36
                            color: AppTheme.alpha(AppTheme.error, 0.10)
                            IconGlyph { anchors.centerIn: parent; codePoint: Icons.errorCircle; size: 36; color: AppTheme.error }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.texts.somethingWentWrong
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: AppTheme.onSurface
                        }
                        Text {
                            objectName: "orders-error-text"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: page.errorText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: AppTheme.onSurfaceVariant
                        }
                        AppButton {
                            objectName: "orders-retry"
                            anchors.horizontalCenter: parent.horizontalCenter
                            glyph: Icons.refresh
                            text: screen.texts.retry
                            onClicked: page.refreshTapped()
                        }
                    }

                    Column {
                        objectName: "orders-empty"
                        visible: page.listState === "empty"
                        width: parent.width
                        spacing: 12
                        Item { width: 1; height: 24 }
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 96
                            height: 96
                            radius: 48
                            color: AppTheme.alpha(AppTheme.primary, 0.10)
                            IconGlyph { anchors.centerIn: parent; codePoint: 0xe873; size: 44; color: AppTheme.primary }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.texts.noOrdersFound
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: AppTheme.onSurface
                        }
                        Text {
                            objectName: "orders-empty-text"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: page.emptyText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: AppTheme.onSurfaceVariant
                        }
                    }

                    Column {
                        objectName: "orders-list"
                        visible: page.listState === "list"
                        width: parent.width
                        spacing: 12
                        // qmllint disable unqualified
                        Repeater {
                            model: page.cards
                            OrderCard {
                                required property var model
                                required property int index
                                objectName: "orders-card-" + index
                                // A card being taken away (a new list, the page going) has lost its parent.
                                width: parent ? parent.width : 0
                                order: model
                                appear: page.cardProgress(index, page.listProgress)
                                onTapped: screen.openDetails(page.cards.get(index))
                            }
                        }
                        // qmllint enable unqualified
                    }
                }
            }
        }
    }

    // The details dialog's parts, created by the dialog sheet in its own place.
    // qmllint disable unqualified
    Component {
        id: detailsContent
        // Scrolls where the window is too low for all its rows.
        PaddedScrollView {
            Column {
                width: parent.width
                spacing: 20
                SectionCard {
                    width: parent.width
                    title: screen.texts.orderInformation
                    InfoRow { width: parent.width; label: screen.texts.orderId; value: screen.shownOrder.id || "" }
                    InfoRow { width: parent.width; label: screen.texts.status; value: screen.shownOrder.statusLabel || "" }
                    InfoRow { width: parent.width; label: screen.texts.quantity; value: screen.shownOrder.quantity || "1" }
                    InfoRow {
                        width: parent.width
                        visible: (screen.shownOrder.created || "").length > 0
                        label: screen.texts.created
                        value: screen.shownOrder.created || ""
                    }
                }
                SectionCard {
                    width: parent.width
                    title: screen.texts.productDetails
                    InfoRow { width: parent.width; label: screen.texts.product; value: screen.shownOrder.title || "" }
                    InfoRow { width: parent.width; label: screen.texts.productId; value: screen.shownOrder.productId || "" }
                }
            }
        }
    }
    Component {
        id: closeAction
        DialogActionButton {
            id: closeButton
            objectName: "orders-details-close"
            label: screen.texts.close
            onClicked: Kit.closeDialog(closeButton)
        }
    }
    Component {
        id: cancelAction
        DialogActionButton {
            id: cancelButton
            objectName: "orders-cancel"
            destructive: true
            label: screen.texts.cancelOrder
            onClicked: page.cancelTapped(screen.shownOrder.id || "", cancelButton)
        }
    }
    // qmllint enable unqualified
}
