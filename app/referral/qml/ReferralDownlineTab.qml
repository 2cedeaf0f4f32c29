pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The downline tab: the ten members with the highest commission.
Flickable {
    id: root
    objectName: "referral-downline-tab"
    required property ReferralScreenState referral
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property real pad: sm.size(20)
    readonly property RowListModel rows: referral.downline

    contentHeight: card.height + 2 * pad
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    AppCard {
        id: card
        objectName: "referral-downline-card"
        x: root.pad
        y: root.pad
        width: root.width - 2 * root.pad
        Column {
            id: table
            width: parent.width
            Row {
                width: parent.width
                height: root.sm.size(36)
                Text { width: root.sm.size(48); anchors.verticalCenter: parent.verticalCenter; text: "#"; font.bold: true; font.pixelSize: root.sm.fontSize(13); color: AppTheme.onSurface }
                Text { width: (parent.width - root.sm.size(48)) / 2; anchors.verticalCenter: parent.verticalCenter; horizontalAlignment: Text.AlignHCenter; text: root.texts.referralCount; font.bold: true; font.pixelSize: root.sm.fontSize(13); color: AppTheme.onSurface }
                Text { width: (parent.width - root.sm.size(48)) / 2; anchors.verticalCenter: parent.verticalCenter; horizontalAlignment: Text.AlignRight; text: root.texts.commission; font.bold: true; font.pixelSize: root.sm.fontSize(13); color: AppTheme.onSurface }
            }
            AppDivider { width: parent.width }
            Repeater {
                model: root.rows
                Item {
                    id: row
                    required property int index
                    required property int rank
                    required property string color
                    required property string count
                    required property string commissionText
                    objectName: "referral-downline-row-" + index
                    width: table.width
                    height: root.sm.size(52)
                    Rectangle {
                        anchors.left: parent.left
                        width: root.sm.size(30)
                        height: width
                        radius: width / 2
                        anchors.verticalCenter: parent.verticalCenter
                        color: AppTheme.alpha(row.color, 0.18)
                        Text {
                            anchors.centerIn: parent
                            text: row.rank
                            font.bold: true
                            font.pixelSize: root.sm.fontSize(13)
                            color: row.color
                        }
                    }
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: root.sm.size(48) + ((parent.width - root.sm.size(48)) / 2 - width) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: root.sm.size(6)
                        IconGlyph { codePoint: Icons.person; size: root.sm.iconSize(18); color: AppTheme.alpha(AppTheme.onSurface, 0.55) }
                        Text { text: row.count; font.pixelSize: root.sm.fontSize(14); color: AppTheme.onSurface }
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.commissionText
                        font.bold: true
                        font.pixelSize: root.sm.fontSize(14)
                        color: "#4CAF50"
                    }
                    AppDivider {
                        visible: row.index < root.rows.count - 1
                        anchors.bottom: parent.bottom
                        width: parent.width
                    }
                }
            }
            Column {
                objectName: "referral-downline-empty"
                visible: root.rows.count === 0
                width: parent.width
                topPadding: root.sm.size(32)
                bottomPadding: root.sm.size(24)
                spacing: root.sm.size(8)
                IconGlyph { anchors.horizontalCenter: parent.horizontalCenter; codePoint: 0xe7fb; size: root.sm.iconSize(40); color: AppTheme.alpha(AppTheme.onSurface, 0.30) }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "-"; font.pixelSize: root.sm.fontSize(16); color: AppTheme.alpha(AppTheme.onSurface, 0.50) }
            }
        }
    }
}
