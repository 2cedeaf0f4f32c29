pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The levels tab: the first-purchase commission, one card per unlocked distance and the
// requirements of the next tier.
Flickable {
    id: root
    objectName: "referral-levels-tab"
    required property ReferralScreenState referral
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property real pad: sm.size(20)
    readonly property real fade: Kit.cubic(0, 0, 0.58, 1, Math.min(1, referral.entryProgress / 0.6))
    readonly property real slide: 30 * (1 - Kit.cubic(0.215, 0.61, 0.355, 1, referral.entryProgress))
    readonly property var next: referral.nextTier
    readonly property bool hasNext: next.name !== undefined

    contentHeight: column.height + 2 * pad
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        x: root.pad
        y: root.pad + root.slide
        opacity: root.fade
        width: root.width - 2 * root.pad
        spacing: root.sm.size(16)

        AppCard {
            objectName: "referral-first-purchase"
            visible: root.referral.firstCommissionPercent !== undefined
            width: parent.width
            Row {
                width: parent.width
                spacing: root.sm.size(16)
                Rectangle {
                    width: root.sm.size(48)
                    height: width
                    radius: 12
                    color: AppTheme.alpha(AppTheme.primary, 0.12)
                    IconGlyph {
                        anchors.centerIn: parent
                        codePoint: 0xea65
                        size: root.sm.iconSize(26)
                        color: AppTheme.primary
                    }
                }
                Column {
                    width: parent.width - root.sm.size(64)
                    spacing: root.sm.size(6)
                    Row {
                        spacing: root.sm.size(10)
                        Text {
                            text: root.texts.firstPurchaseCommission
                            font.pixelSize: root.sm.fontSize(16)
                            font.bold: true
                            color: AppTheme.onSurface
                        }
                        Rectangle {
                            width: percentText.implicitWidth + root.sm.size(16)
                            height: percentText.implicitHeight + root.sm.size(6)
                            radius: height / 2
                            color: AppTheme.primary
                            Text {
                                id: percentText
                                anchors.centerIn: parent
                                text: root.referral.firstCommissionPercent + "%"
                                font.pixelSize: root.sm.fontSize(13)
                                font.bold: true
                                color: AppTheme.onPrimary
                            }
                        }
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: root.texts.referralEarnUpTo(String(root.referral.firstCommissionPercent))
                        font.pixelSize: root.sm.fontSize(13)
                        color: AppTheme.alpha(AppTheme.onSurface, 0.65)
                    }
                }
            }
        }

        Text {
            objectName: "referral-no-tiers"
            visible: !root.referral.hasTiers
            width: parent.width
            topPadding: root.sm.size(48)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.texts.tierInfoUnavailable
            font.pixelSize: root.sm.fontSize(14)
            color: AppTheme.alpha(AppTheme.onSurface, 0.50)
        }

        Repeater {
            model: root.referral.levelCards
            Rectangle {
                id: levelCard
                required property var model
                required property int index
                objectName: "referral-level-" + index
                width: column.width
                height: levelColumn.height + 2 * root.sm.size(16)
                radius: 12
                color: AppTheme.cardColor
                border.width: index === 0 ? 2 : 1
                border.color: index === 0 ? model.color : AppTheme.alpha(AppTheme.outline, 0.18)
                Column {
                    id: levelColumn
                    x: root.sm.size(16)
                    y: root.sm.size(16)
                    width: parent.width - 2 * x
                    spacing: root.sm.size(14)
                    Item {
                        width: parent.width
                        height: root.sm.size(40)
                        Rectangle {
                            id: levelIcon
                            anchors.left: parent.left
                            width: root.sm.size(40)
                            height: width
                            radius: width / 2
                            color: AppTheme.alpha(levelCard.model.color, 0.14)
                            IconGlyph {
                                anchors.centerIn: parent
                                codePoint: levelCard.model.icon
                                size: root.sm.iconSize(22)
                                color: levelCard.model.color
                            }
                        }
                        Text {
                            anchors.left: levelIcon.right
                            anchors.leftMargin: root.sm.size(12)
                            anchors.verticalCenter: parent.verticalCenter
                            text: levelCard.model.name
                            font.pixelSize: root.sm.fontSize(15)
                            font.bold: true
                            color: AppTheme.onSurface
                        }
                        Rectangle {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: rateText.implicitWidth + root.sm.size(20)
                            height: rateText.implicitHeight + root.sm.size(8)
                            radius: height / 2
                            color: AppTheme.alpha(levelCard.model.color, 0.14)
                            Text {
                                id: rateText
                                objectName: "referral-level-rate"
                                anchors.centerIn: parent
                                text: levelCard.model.rateText
                                font.pixelSize: root.sm.fontSize(14)
                                font.bold: true
                                color: levelCard.model.color
                            }
                        }
                    }
                    Row {
                        width: parent.width
                        Repeater {
                            model: [
                                { icon: 0xe7ef, value: String(levelCard.model.members), label: root.texts.members, green: false },
                                { icon: 0xe7fe, value: "+" + levelCard.model.newThisMonth, label: root.texts.newThisMonth, green: true },
                                { icon: 0xe227, value: levelCard.model.commissionText, label: root.texts.commission, green: false }
                            ]
                            Column {
                                id: figure
                                required property var modelData
                                width: levelColumn.width / 3
                                spacing: root.sm.size(4)
                                IconGlyph {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    codePoint: figure.modelData.icon
                                    size: root.sm.iconSize(18)
                                    color: AppTheme.alpha(AppTheme.onSurface, 0.45)
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: figure.modelData.value
                                    font.pixelSize: root.sm.fontSize(16)
                                    font.bold: true
                                    color: figure.modelData.green ? "#4CAF50" : AppTheme.onSurface
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: figure.modelData.label
                                    font.pixelSize: root.sm.fontSize(11)
                                    color: AppTheme.alpha(AppTheme.onSurface, 0.55)
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "referral-next-tier"
            visible: root.hasNext
            width: parent.width
            height: nextColumn.height + 2 * root.sm.size(16)
            radius: 12
            color: AppTheme.cardColor
            border.width: 1
            border.color: root.hasNext ? AppTheme.alpha(root.next.color, 0.30) : "transparent"
            Column {
                id: nextColumn
                x: root.sm.size(16)
                y: root.sm.size(16)
                width: parent.width - 2 * x
                spacing: root.sm.size(12)
                Row {
                    spacing: root.sm.size(12)
                    Rectangle {
                        width: root.sm.size(44)
                        height: width
                        radius: width / 2
                        color: root.hasNext ? AppTheme.alpha(root.next.color, 0.14) : "transparent"
                        IconGlyph {
                            anchors.centerIn: parent
                            codePoint: root.hasNext ? root.next.icon : 0
                            size: root.sm.iconSize(24)
                            color: root.hasNext ? root.next.color : "transparent"
                        }
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: "referral-next-tier-name"
                            text: root.hasNext ? root.next.name : ""
                            font.pixelSize: root.sm.fontSize(16)
                            font.bold: true
                            color: root.hasNext ? root.next.color : AppTheme.onSurface
                        }
                        Text {
                            text: root.texts.nextTierEitherRequirement
                            font.pixelSize: root.sm.fontSize(12)
                            color: AppTheme.alpha(AppTheme.onSurface, 0.55)
                        }
                    }
                }
                ReferralRequirementBox {
                    objectName: "referral-requirement-members"
                    width: parent.width
                    label: root.texts.requirementTeamMembers
                    requirement: root.hasNext ? root.next.members : ({})
                    accent: root.hasNext ? root.next.color : AppTheme.primary
                    barColor: root.hasNext ? AppTheme.alpha(root.next.color, 0.70) : AppTheme.primary
                }
                Row {
                    width: parent.width
                    spacing: root.sm.size(10)
                    Rectangle { width: (parent.width - orText.width) / 2 - parent.spacing; height: 1; anchors.verticalCenter: parent.verticalCenter; color: AppTheme.alpha(AppTheme.outline, 0.30) }
                    Text { id: orText; text: "OR"; font.bold: true; font.pixelSize: root.sm.fontSize(12); color: AppTheme.alpha(AppTheme.onSurface, 0.50) }
                    Rectangle { width: (parent.width - orText.width) / 2 - parent.spacing; height: 1; anchors.verticalCenter: parent.verticalCenter; color: AppTheme.alpha(AppTheme.outline, 0.30) }
                }
                ReferralRequirementBox {
                    objectName: "referral-requirement-commission"
                    width: parent.width
                    label: root.texts.requirementCommissionEarned
                    requirement: root.hasNext ? root.next.commission : ({})
                    accent: "#388E3C"
                    barColor: "#4CAF50"
                }
            }
        }
    }
}
