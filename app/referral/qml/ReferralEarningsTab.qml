pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The earnings tab: the summary with its period choice and the ten latest commissions.
Flickable {
    id: root
    objectName: "referral-earnings-tab"
    required property ReferralScreenState referral
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property real pad: sm.size(20)

    contentHeight: column.height + 2 * pad
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        x: root.pad
        y: root.pad
        width: root.width - 2 * root.pad
        spacing: root.sm.size(16)

        Rectangle {
            objectName: "referral-earnings-card"
            width: parent.width
            height: earnings.height + 2 * root.sm.size(20)
            radius: 16
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#13795B" }
                GradientStop { position: 1; color: "#3BBFB2" }
            }
            Column {
                id: earnings
                x: root.sm.size(20)
                y: root.sm.size(20)
                width: parent.width - 2 * x
                spacing: root.sm.size(10)
                Item {
                    width: parent.width
                    height: periodRow.height
                    Text { anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; text: root.texts.totalEarnings; font.pixelSize: root.sm.fontSize(14); color: "white" }
                    Row {
                        id: periodRow
                        objectName: "referral-period"
                        anchors.right: parent.right
                        spacing: 4
                        Repeater {
                            model: [{ value: "month", label: root.texts.periodMonth }, { value: "year", label: root.texts.periodYear }]
                            Rectangle {
                                id: periodChip
                                required property var modelData
                                readonly property bool selected: root.referral.period === modelData.value
                                objectName: "referral-period-" + modelData.value
                                width: periodLabel.implicitWidth + root.sm.size(20)
                                height: periodLabel.implicitHeight + root.sm.size(8)
                                radius: height / 2
                                color: selected ? Qt.rgba(1, 1, 1, 0.28) : Qt.rgba(1, 1, 1, 0.08)
                                Text { id: periodLabel; anchors.centerIn: parent; text: periodChip.modelData.label; font.pixelSize: root.sm.fontSize(12); font.bold: periodChip.selected; color: "white" }
                                TapArea { anchors.fill: parent; onActivated: root.referral.period = periodChip.modelData.value }
                            }
                        }
                    }
                }
                Text {
                    objectName: "referral-earnings-amount"
                    anchors.left: parent.left
                    text: root.referral.earningsText
                    font.pixelSize: root.sm.fontSize(34)
                    font.bold: true
                    color: "white"
                }
                Column {
                    anchors.right: parent.right
                    Text { anchors.right: parent.right; text: root.referral.earningsLabel; font.pixelSize: root.sm.fontSize(12); color: Qt.rgba(1, 1, 1, 0.85) }
                    Text { anchors.right: parent.right; text: root.referral.earningsText; font.pixelSize: root.sm.fontSize(15); font.bold: true; color: "white" }
                }
            }
        }

        AppCard {
            objectName: "referral-history-card"
            width: parent.width
            Column {
                id: history
                width: parent.width
                spacing: root.sm.size(4)
                Item {
                    width: parent.width
                    height: root.sm.size(32)
                    Text { anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter; text: root.texts.earningsHistory; font.bold: true; font.pixelSize: root.sm.fontSize(16); color: AppTheme.onSurface }
                    Rectangle {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: countText.implicitWidth + root.sm.size(14)
                        height: countText.implicitHeight + root.sm.size(4)
                        radius: height / 2
                        color: Qt.rgba(0.298, 0.686, 0.314, 0.15)
                        Text { id: countText; objectName: "referral-history-count"; anchors.centerIn: parent; text: root.referral.historyCount; font.bold: true; font.pixelSize: root.sm.fontSize(12); color: "#4CAF50" }
                    }
                }
                Repeater {
                    model: root.referral.history
                    Item {
                        id: record
                        required property int index
                        required property string label
                        required property string color
                        required property string date
                        required property string amountText
                        objectName: "referral-history-row-" + index
                        width: history.width
                        height: root.sm.size(56)
                        Rectangle {
                            id: distanceBadge
                            anchors.left: parent.left
                            width: root.sm.size(38)
                            height: width
                            radius: width / 2
                            anchors.verticalCenter: parent.verticalCenter
                            color: AppTheme.alpha(record.color, 0.15)
                            Text { anchors.centerIn: parent; text: record.label; font.bold: true; font.pixelSize: root.sm.fontSize(12); color: record.color }
                        }
                        Column {
                            anchors.left: distanceBadge.right
                            anchors.leftMargin: root.sm.size(12)
                            anchors.verticalCenter: parent.verticalCenter
                            Text { text: root.texts.referralCommission; font.pixelSize: root.sm.fontSize(14); color: AppTheme.onSurface }
                            Text { text: record.date; font.pixelSize: root.sm.fontSize(12); color: AppTheme.alpha(AppTheme.onSurface, 0.55) }
                        }
                        Text { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; text: record.amountText; font.bold: true; font.pixelSize: root.sm.fontSize(15); color: "#4CAF50" }
                    }
                }
                Text {
                    objectName: "referral-history-empty"
                    visible: root.referral.historyCount === 0
                    width: parent.width
                    topPadding: root.sm.size(24)
                    bottomPadding: root.sm.size(24)
                    horizontalAlignment: Text.AlignHCenter
                    text: root.texts.noCommissionRecords
                    font.pixelSize: root.sm.fontSize(14)
                    color: AppTheme.alpha(AppTheme.onSurface, 0.50)
                }
            }
        }
    }
}
