pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The support desk: the account's tickets and the new-ticket form in two tabs, or the open
// ticket's thread with the reply composer.
Item {
    id: screen
    objectName: "SupportTicketsScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    readonly property var ticket: desk.selected

    Component.onCompleted: ScreenScale.update(screen)

    SupportTicketsScreenState {
        id: desk
        objectName: "support-state"
    }

    PageScaffold {
        anchors.fill: parent

        Item {
            id: body
            readonly property real side: Math.max(20, (width - 880) / 2)
            anchors.fill: parent
            opacity: Kit.cubic(0.42, 0, 0.58, 1, desk.entryProgress)

            // Header: back, title (or the open ticket's number and subject), refresh.
            Item {
                id: header
                x: body.side
                y: 20
                width: body.width - 2 * body.side
                height: Math.max(back.height, titles.implicitHeight)
                PageBackButton {
                    id: back
                    objectName: "support-back"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: desk.back()
                }
                Column {
                    id: titles
                    anchors.left: back.right
                    anchors.leftMargin: 16
                    anchors.right: refresh.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        objectName: "support-title"
                        width: parent.width
                        text: desk.hasSelection ? (screen.ticket.title || "") : screen.texts.support
                        textFormat: Text.PlainText
                        // Set, so it mirrors: "#71" and a Latin subject start by the back control.
                        horizontalAlignment: Text.AlignLeft
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        color: AppTheme.onSurface
                        elide: Text.ElideRight
                    }
                    Text {
                        width: parent.width
                        visible: desk.hasSelection && text.length > 0
                        text: desk.hasSelection ? (screen.ticket.subject || "") : ""
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignLeft
                        font.pixelSize: 13
                        color: AppTheme.onSurfaceVariant
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    id: refresh
                    objectName: "support-refresh"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    radius: 20
                    color: "transparent"
                    InkHighlight { radius: 20; pressed: refreshArea.pressed; hovered: refreshArea.containsMouse && !desk.refreshing }
                    IconGlyph { anchors.centerIn: parent; visible: !desk.refreshing; codePoint: Icons.refresh; size: 22; color: AppTheme.onSurface }
                    LoadingSpinner { anchors.centerIn: parent; visible: desk.refreshing; size: 20; strokeWidth: 2 }
                    TapArea {
                        id: refreshArea
                        anchors.fill: parent
                        enabled: !desk.refreshing
                        label: screen.texts.refresh
                        onActivated: desk.refreshTapped()
                    }
                }
            }

            // The two tabs.
            Item {
                id: tabs
                visible: !desk.hasSelection
                x: body.side
                anchors.top: header.bottom
                anchors.topMargin: 16
                anchors.bottom: parent.bottom
                width: body.width - 2 * body.side

                Row {
                    id: tabBar
                    width: parent.width
                    height: 44
                    Repeater {
                        model: [screen.texts.myTickets, screen.texts.newTicket]
                        Item {
                            id: tabItem
                            required property string modelData
                            required property int index
                            objectName: "support-tab-" + index
                            width: tabBar.width / 2
                            height: tabBar.height
                            Text {
                                anchors.centerIn: parent
                                text: tabItem.modelData
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: desk.tab === tabItem.index ? AppTheme.primary : AppTheme.onSurface
                                opacity: desk.tab === tabItem.index ? 1 : 0.6
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 3
                                radius: 1.5
                                color: AppTheme.primary
                                visible: desk.tab === tabItem.index
                            }
                            TapArea {
                                anchors.fill: parent
                                onActivated: desk.tab = tabItem.index
                            }
                        }
                    }
                }
                AppDivider { anchors.top: tabBar.bottom; width: parent.width }

                // Tab 0: the list.
                Item {
                    id: listTab
                    objectName: "support-list-tab"
                    visible: desk.tab === 0
                    anchors.top: tabBar.bottom
                    anchors.topMargin: 12
                    anchors.bottom: parent.bottom
                    width: parent.width

                    LoadingSpinner {
                        objectName: "support-list-loading"
                        anchors.centerIn: parent
                        visible: desk.loading
                        size: 32
                    }

                    // Nothing to show because the load failed: the error, not "no tickets".
                    Column {
                        objectName: "support-list-error"
                        visible: !desk.loading && desk.loadError.length > 0
                        anchors.centerIn: parent
                        width: Math.min(parent.width, 420)
                        spacing: 12
                        IconGlyph { anchors.horizontalCenter: parent.horizontalCenter; codePoint: Icons.errorCircle; size: 56; color: AppTheme.error }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: desk.loadError
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 15
                            color: AppTheme.onSurface
                        }
                        AppButton {
                            objectName: "support-retry"
                            anchors.horizontalCenter: parent.horizontalCenter
                            glyph: Icons.refresh
                            text: screen.texts.retry
                            onClicked: desk.reloadTapped()
                        }
                    }

                    Column {
                        objectName: "support-list-empty"
                        visible: !desk.loading && desk.loadError.length === 0 && desk.tickets.count === 0
                        anchors.centerIn: parent
                        spacing: 12
                        IconGlyph { anchors.horizontalCenter: parent.horizontalCenter; codePoint: 0xe311; size: 72; color: AppTheme.alpha(AppTheme.onSurface, 0.3) }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.texts.noTicketsYet
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            color: AppTheme.onSurface
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.texts.createTicketHint
                            font.pixelSize: 14
                            color: AppTheme.alpha(AppTheme.onSurface, 0.6)
                        }
                        Item { width: 1; height: 4 }
                        AppButton {
                            objectName: "support-empty-new"
                            anchors.horizontalCenter: parent.horizontalCenter
                            glyph: 0xe145
                            text: screen.texts.newTicket
                            onClicked: desk.tab = 1
                        }
                    }

                    PullToRefresh {
                        anchors.fill: parent
                        visible: !desk.loading && desk.tickets.count > 0
                        refresh: function() { return desk.reload() }
                        Flickable {
                            id: listFlick
                            anchors.fill: parent
                            contentWidth: width
                            contentHeight: cards.implicitHeight + 24
                            flickableDirection: Flickable.VerticalFlick
                            clip: true
                            Component.onCompleted: AppScrollBehavior.apply(listFlick)
                            Column {
                                id: cards
                                objectName: "support-list"
                                width: listFlick.width
                                spacing: 12
                                Repeater {
                                    model: desk.tickets
                                    TicketCard {
                                        objectName: "support-ticket-card-" + ticketId
                                        width: cards.width
                                        onTapped: desk.openTicketAt(index)
                                    }
                                }
                            }
                        }
                    }
                }

                // Tab 1: the form.
                TicketForm {
                    objectName: "support-form-tab"
                    visible: desk.tab === 1
                    anchors.top: tabBar.bottom
                    anchors.bottom: parent.bottom
                    width: parent.width
                    page: desk
                }
            }

            TicketThread {
                objectName: "ticket-thread"
                visible: desk.hasSelection
                x: body.side
                anchors.top: header.bottom
                anchors.topMargin: 16
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                width: body.width - 2 * body.side
                page: desk
            }
        }
    }
}
