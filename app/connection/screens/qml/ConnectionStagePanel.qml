import QtQuick
import Tarnvale

// The dashboard's stage: the connect control beside (or above, when narrow) the status, the
// route mode, the region card and the usage line.
Rectangle {
    id: panel
    property var dash: null
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property bool wide: width >= 570
    readonly property real controlHeight: Math.max(210, Math.min(290, 0.4 * (Window.height > 0 ? Window.height : 600)))
    readonly property color ink: "#F0FBFF"

    objectName: "dashboard-connection-stage"
    color: "#0A2B43"
    radius: 12
    implicitHeight: (wide ? Math.max(controlArea.height, info.implicitHeight) : controlArea.height + 14 + info.implicitHeight) + 2 * pad
    readonly property real pad: sm.size(20)
    // Plain x does not follow layout mirroring: place by the reading direction here.
    function placed(logicalX, itemWidth) {
        return LayoutMirroring.enabled ? width - logicalX - itemWidth : logicalX
    }

    Item {
        id: controlArea
        objectName: "dashboard-connection-control"
        x: panel.placed(panel.pad, width)
        y: panel.wide ? (panel.height - height) / 2 : panel.pad
        width: panel.wide ? (panel.width - 2 * panel.pad - 28) * 4 / 9 : panel.width - 2 * panel.pad
        height: panel.controlHeight
        ConnectButton {
            anchors.fill: parent
            visible: panel.dash !== null && panel.dash.hasConnection
            status: panel.dash ? panel.dash.status : "STOPPED"
            busy: panel.dash ? panel.dash.buttonBusy : false
            active: panel.dash ? panel.dash.buttonEnabled : false
            label: panel.dash ? panel.dash.buttonLabel : ""
            hint: panel.dash ? panel.dash.buttonHint : ""
            pressHandler: function() { panel.dash.connectPressed() }
        }
    }

    Column {
        id: info
        readonly property real logicalX: panel.wide ? panel.pad + controlArea.width + 28 : panel.pad
        x: panel.placed(logicalX, width)
        y: panel.wide ? (panel.height - height) / 2 : controlArea.y + controlArea.height + 14
        width: panel.wide ? panel.width - logicalX - panel.pad : panel.width - 2 * panel.pad
        spacing: 16

        Item {
            width: parent.width
            height: Math.max(statusBlock.implicitHeight, routeMode.height)
            Column {
                id: statusBlock
                objectName: "dashboard-status"
                visible: panel.dash !== null && panel.dash.hasConnection
                anchors.left: parent.left
                anchors.right: routeMode.left
                anchors.rightMargin: 8
                spacing: 12
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    text: panel.texts.status.toUpperCase()
                    color: AppTheme.alpha(panel.ink, 0.7)
                    font.pixelSize: 11
                    font.letterSpacing: 1.5
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "dashboard-status-line"
                    width: parent.width
                    text: panel.dash ? panel.dash.statusLine : ""
                    color: panel.ink
                    font.pixelSize: 25
                    font.weight: Font.DemiBold
                    lineHeight: 1.2
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "dashboard-action-line"
                    width: parent.width
                    text: panel.dash ? panel.dash.actionLine : ""
                    color: AppTheme.alpha(panel.ink, 0.8)
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
            RouteModeControl {
                id: routeMode
                anchors.right: parent.right
                anchors.top: parent.top
                global: panel.dash ? panel.dash.globalRoute : false
                busy: panel.dash ? panel.dash.routeSwitching : false
                tooltip: panel.dash ? panel.dash.routeModeTooltip : ""
                tapHandler: function() { panel.dash.openRouteModeDialog() }
            }
        }

        Rectangle {
            id: regionCard
            objectName: "dashboard-region-card"
            visible: panel.dash !== null && panel.dash.hasAccount
            width: parent.width
            height: regionRow.implicitHeight + 2 * panel.sm.size(14)
            radius: 12
            color: Qt.rgba(1, 1, 1, regionArea.containsMouse ? 0.10 : 0.06)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.10)
            Row {
                id: regionRow
                x: panel.sm.size(14)
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 2 * x
                spacing: 12
                Item {
                    width: 32
                    height: 32
                    anchors.verticalCenter: parent.verticalCenter
                    IconGlyph {
                        anchors.centerIn: parent
                        visible: panel.dash !== null && panel.dash.isAutoZone
                        codePoint: 0xe65f
                        size: 26
                        color: "#45DAE9"
                    }
                    Text {
                        objectName: "dashboard-region-flag"
                        anchors.centerIn: parent
                        visible: panel.dash !== null && !panel.dash.isAutoZone
                        text: panel.dash ? panel.dash.regionFlag : ""
                        font.pixelSize: 24
                        textFormat: Text.PlainText
                    }
                }
                Column {
                    width: regionRow.width - 32 - 24 - 2 * regionRow.spacing
                    spacing: 4
                    anchors.verticalCenter: parent.verticalCenter
                    // The texts and the badge at the start edge by name: a column puts its
                    // children at the left even in a mirrored window.
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        text: panel.texts.server
                        color: AppTheme.alpha(panel.ink, 0.7)
                        font.pixelSize: panel.sm.fontSize(11)
                        textFormat: Text.PlainText
                    }
                    Text {
                        objectName: "dashboard-region-name"
                        width: parent.width
                        text: panel.dash ? panel.dash.regionName : ""
                        horizontalAlignment: Text.AlignLeft
                        color: panel.ink
                        font.pixelSize: panel.sm.fontSize(15)
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }
                    Item {
                        visible: panel.dash !== null && panel.dash.isAutoZone
                        width: parent.width
                        height: latency.height
                        LatencyBadge {
                            id: latency
                            anchors.left: parent.left
                            kind: panel.dash ? panel.dash.latencyLook : "waiting"
                            text: panel.dash ? panel.dash.latencyText : ""
                            waitedLong: panel.dash ? panel.dash.latencyWaitedLong : false
                        }
                    }
                }
                IconGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: Icons.expandMore
                    size: 24
                    color: AppTheme.alpha(panel.ink, 0.7)
                }
            }
            TapArea {
                id: regionArea
                objectName: "dashboard-region-tap"
                anchors.fill: parent
                ringRadius: parent.radius
                onActivated: panel.dash.openServerPicker()
            }
        }

        Row {
            objectName: "dashboard-usage"
            visible: panel.dash !== null && panel.dash.showUsage
            width: parent.width
            spacing: 6
            Text {
                objectName: "dashboard-usage-text"
                width: Math.min(implicitWidth, parent.width - quotaInfo.width - parent.spacing)
                anchors.verticalCenter: parent.verticalCenter
                text: panel.dash ? panel.dash.usageText : ""
                color: panel.dash && panel.dash.overQuota ? "#FF6E66" : AppTheme.alpha(panel.ink, 0.7)
                font.pixelSize: panel.sm.fontSize(13)
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
            }
            Rectangle {
                id: quotaInfo
                objectName: "dashboard-quota-info"
                width: 28
                height: 28
                radius: 14
                color: quotaArea.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: 0xe001
                    size: 18
                    color: AppTheme.alpha(panel.ink, 0.8)
                }
                TapArea {
                    id: quotaArea
                    anchors.fill: parent
                    ringRadius: width / 2
                    // The glyph says nothing to a screen reader: the title of what it opens does.
                    label: panel.texts.monthlyUsageLimitTitle
                    onActivated: panel.dash.showQuotaInfo()
                }
            }
        }

        AccountStateCard {
            width: parent.width
            height: implicitHeight
            account: panel.dash ? panel.dash.standing : null
        }
    }
}
