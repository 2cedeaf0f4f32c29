import QtQuick
import Tarnvale

// The home screen: the connection stage, the guest prompt and, once switched on, the service log.
Item {
    id: screen
    objectName: "DashboardScreen"
    property var pageInfo: ({})
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts

    Component.onCompleted: ScreenScale.update(screen)

    DashboardScreenState {
        id: board
        objectName: "dashboard-state"
        routeModeOptions: routeModeOptionsComponent
    }

    RefreshablePage {
        id: page
        anchors.fill: parent
        refresh: function() { board.refreshPressed() }

        PageHeader {
            objectName: "dashboard-header"
            width: page.contentWidth
            title: screen.width >= 820 ? screen.texts.dashboard + " · " + screen.texts.appName : screen.texts.dashboard
            subtitle: screen.texts.tagline
            NoticePopupScheduler {
                objectName: "dashboard-notice-slot"
            }
            AppButton {
                id: dashboardRefresh
                objectName: "dashboard-refresh"
                kind: "text"
                // Working from the press on, until the reads are over.
                glyph: board.refreshing ? 0 : Icons.refresh
                enabled: !board.refreshing
                // The bell's size beside it.
                glyphSize: 20
                implicitWidth: dashboardRefresh.sm.size(40)
                implicitHeight: dashboardRefresh.sm.size(40)
                Accessible.name: screen.texts.refresh
                callback: function() { board.refreshPressed() }
                LoadingSpinner {
                    objectName: "dashboard-refresh-spinner"
                    anchors.centerIn: parent
                    visible: board.refreshing
                    size: 18
                    strokeWidth: 2
                }
            }
        }

        // Said until a refresh reaches the server again.
        Row {
            objectName: "dashboard-server-unreachable"
            visible: board.serverUnreachable
            width: page.contentWidth
            spacing: 8
            IconGlyph {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: Icons.errorCircle
                size: 18
                color: AppTheme.error
            }
            Text {
                width: parent.width - 26
                anchors.verticalCenter: parent.verticalCenter
                text: screen.texts.serverCannotBeReached
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: AppTheme.onSurface
            }
        }

        ConnectionStagePanel {
            width: page.contentWidth
            dash: board
        }

        Item { width: 1; height: 1 }

        Rectangle {
            objectName: "dashboard-guest-banner"
            visible: board.hasAccount && board.isGuest
            width: page.contentWidth
            height: guestRow.implicitHeight + 2 * screen.sm.size(14)
            radius: 12
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#008CA8" }
                GradientStop { position: 1; color: "#07527A" }
            }
            Row {
                id: guestRow
                x: screen.sm.size(16)
                width: parent.width - 2 * x
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                IconGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xe002
                    size: 22
                    color: "#FFFFFF"
                }
                Text {
                    width: parent.width - 22 - registerPill.width - 2 * parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: screen.texts.temporaryGuestAccount
                    color: "#FFFFFF"
                    font.pixelSize: screen.sm.fontSize(14)
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Rectangle {
                    id: registerPill
                    objectName: "dashboard-guest-register"
                    anchors.verticalCenter: parent.verticalCenter
                    width: registerText.implicitWidth + 24
                    height: registerText.implicitHeight + 12
                    radius: height / 2
                    color: "#FFFFFF"
                    Text {
                        id: registerText
                        anchors.centerIn: parent
                        text: screen.texts.createAccount
                        color: "#07527A"
                        font.pixelSize: screen.sm.fontSize(12)
                        font.weight: Font.Bold
                        textFormat: Text.PlainText
                    }
                    TapArea {
                        anchors.fill: parent
                        ringRadius: parent.radius
                        Accessible.name: registerText.text
                        onActivated: board.openRegistration()
                    }
                }
            }
        }

        SectionHeading {
            visible: board.showServiceLogs
            title: screen.texts.connectionEngine
        }

        Rectangle {
            objectName: "dashboard-logs-unavailable"
            visible: board.showServiceLogs && !board.hasConnection
            width: page.contentWidth
            height: 48
            radius: 12
            color: AppTheme.surface
            Row {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                spacing: 10
                IconGlyph { codePoint: 0xeb8e; size: 18; color: AppTheme.onSurfaceVariant }
                Text {
                    text: "Service Logs (Provider not available)"
                    color: AppTheme.onSurfaceVariant
                    font.pixelSize: 14
                    textFormat: Text.PlainText
                }
            }
        }

        CollapsibleSection {
            objectName: "dashboard-service-logs"
            visible: board.showServiceLogs && board.hasConnection
            width: page.contentWidth
            icon: 0xeb8e
            title: screen.texts.serviceLogs
            expanded: board.serviceLog.expanded
            toggleCallback: function() { board.serviceLog.toggle() }
            // The section's loader and the dialog build these components in their own contexts,
            // so they cannot be bound; the ids they read are this file's.
            // qmllint disable unqualified
            trailingAction: Component {
                AppButton {
                    objectName: "dashboard-copy-logs"
                    kind: "text"
                    glyph: 0xe14d
                    Accessible.name: screen.texts.copyLogs
                    callback: function() { board.serviceLog.copy() }
                }
            }
            content: Component {
                Column {
                    spacing: 8
                    Rectangle {
                        id: logBox
                        objectName: "dashboard-log-box"
                        width: parent.width
                        height: screen.sm.size(300)
                        radius: 8
                        color: AppTheme.isDark ? "#000000" : "#EEEEEE"
                        border.width: 1
                        border.color: AppTheme.alpha(AppTheme.outline, 0.2)
                        clip: true
                        ListView {
                            objectName: "dashboard-log-list"
                            anchors.fill: parent
                            anchors.margins: 8
                            visible: board.serviceLog.lines.length > 0
                            model: board.serviceLog.lines
                            boundsBehavior: Flickable.StopAtBounds
                            delegate: Text {
                                required property string modelData
                                width: ListView.view ? ListView.view.width : 0
                                text: modelData
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: "monospace"
                                font.pixelSize: screen.sm.fontSize(11)
                                lineHeight: 1.4
                                textFormat: Text.PlainText
                                readonly property string tone: board.serviceLog.lineTone(modelData)
                                color: tone === "error" ? "#EF5350" : tone === "warning" ? "#FFA726"
                                     : tone === "debug" ? "#42A5F5" : AppTheme.alpha(AppTheme.onSurface, 0.8)
                            }
                        }
                        Text {
                            anchors.centerIn: parent
                            visible: board.serviceLog.lines.length === 0
                            text: screen.texts.noLogsYet
                            color: AppTheme.onSurface
                            opacity: 0.5
                            textFormat: Text.PlainText
                        }
                    }
                    Text {
                        id: countText
                        objectName: "dashboard-log-count"
                        text: board.serviceLog.countText
                        color: AppTheme.onSurface
                        opacity: 0.5
                        font.pixelSize: screen.sm.smallFontSize()
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }

    Component {
        id: routeModeOptionsComponent
        Column {
            id: options
            spacing: 8
            width: parent ? parent.width : 320
            Repeater {
                model: [
                    { global: false, label: screen.texts.smartRouting, description: screen.texts.smartRoutingDescription },
                    { global: true, label: screen.texts.globalRouting, description: screen.texts.globalRoutingDescription }
                ]
                delegate: Rectangle {
                    id: tile
                    required property var modelData
                    readonly property bool selected: modelData.global === board.globalRoute
                    objectName: modelData.global ? "route-mode-global" : "route-mode-smart"
                    width: options.width
                    height: tileRow.implicitHeight + 24
                    radius: 12
                    color: selected ? AppTheme.alpha(AppTheme.primary, 0.12) : "transparent"
                    InkHighlight {
                        radius: tile.radius
                        pressed: tileArea.pressed
                        hovered: tileArea.containsMouse
                    }
                    Row {
                        id: tileRow
                        x: 12
                        width: parent.width - 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        IconGlyph {
                            codePoint: tile.selected ? 0xe837 : 0xe836
                            size: 22
                            color: tile.selected ? AppTheme.primary : AppTheme.onSurfaceVariant
                        }
                        Column {
                            width: parent.width - 22 - parent.spacing
                            spacing: 4
                            Text {
                                text: tile.modelData.label
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: AppTheme.onSurface
                                textFormat: Text.PlainText
                            }
                            Text {
                                width: parent.width
                                text: tile.modelData.description
                                font.pixelSize: 13
                                color: AppTheme.onSurfaceVariant
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    TapArea {
                        id: tileArea
                        anchors.fill: parent
                        ringRadius: tile.radius
                        ringGap: -2
                        arrowKeys: "vertical"
                        arrowGroup: "route-mode"
                        current: tile.selected
                        Accessible.name: tile.modelData.label
                        onActivated: {
                            Kit.closeDialog(tile)
                            board.chooseRouteMode(tile.modelData.global)
                        }
                    }
                }
            }
        }
    }
    // qmllint enable unqualified
}
