pragma ComponentBehavior: Bound
import QtQuick
import QtQml.Models
import Tarnvale

// The referral programme: header, the four section tabs and their swipeable pages.
PageScaffold {
    id: screen
    objectName: "ReferralScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts

    ReferralScreenState {
        id: referralState
        objectName: "referral-state"
    }

    Column {
        objectName: "referral-no-account"
        visible: !referralState.hasAccount
        anchors.centerIn: parent
        spacing: screen.sm.size(16)
        IconGlyph {
            anchors.horizontalCenter: parent.horizontalCenter
            codePoint: 0xe001
            size: screen.sm.iconSize(48)
            color: AppTheme.alpha(AppTheme.onSurface, 0.30)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.texts.referralDetailsUnavailable
            color: AppTheme.alpha(AppTheme.onSurface, 0.50)
            font.pixelSize: screen.sm.fontSize(14)
        }
    }

    Item {
        id: page
        visible: referralState.hasAccount
        anchors.fill: parent

        Row {
            id: header
            objectName: "referral-header"
            x: screen.sm.size(16)
            width: parent.width - 2 * x
            height: screen.sm.size(72)
            spacing: screen.sm.size(16)
            PageBackButton {
                id: backButton
                objectName: "referral-back"
                anchors.verticalCenter: parent.verticalCenter
                onClicked: referralState.back()
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: header.width - backButton.width - refreshButton.width - 2 * header.spacing
                text: screen.texts.referral
                elide: Text.ElideRight
                font.pixelSize: screen.sm.fontSize(22)
                font.bold: true
                font.letterSpacing: -0.5
                color: AppTheme.onSurface
            }
            Rectangle {
                id: refreshButton
                objectName: "referral-refresh"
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
                    onActivated: referralState.refresh()
                }
            }
        }

        Flickable {
            id: tabBar
            objectName: "referral-tabs"
            anchors.top: header.bottom
            x: screen.sm.size(16)
            width: parent.width - 2 * x
            height: screen.sm.size(44)
            // At least the bar's width, so the tabs start at the reading start.
            contentWidth: Math.max(width, tabRow.width)
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: tabRow
                anchors.left: parent.left
                spacing: screen.sm.size(6)
                Repeater {
                    model: [screen.texts.referralTabCode, screen.texts.referralTabLevels,
                            screen.texts.referralTabDownline, screen.texts.earnings]
                    Rectangle {
                        id: tab
                        required property string modelData
                        required property int index
                        readonly property bool selected: referralState.currentIndex === index
                        objectName: "referral-tab-" + index
                        width: tabLabel.implicitWidth + screen.sm.size(32)
                        height: tabBar.height
                        radius: 8
                        color: selected ? AppTheme.primary : "transparent"
                        Behavior on color { ColorAnimation { duration: 200 } }
                        Text {
                            id: tabLabel
                            anchors.centerIn: parent
                            text: tab.modelData
                            font.pixelSize: screen.sm.fontSize(14)
                            font.weight: tab.selected ? Font.DemiBold : Font.Medium
                            color: tab.selected ? "white" : AppTheme.alpha(AppTheme.onSurface, 0.60)
                        }
                        TapArea {
                            anchors.fill: parent
                            onActivated: referralState.currentIndex = tab.index
                        }
                    }
                }
            }
        }

        ListView {
            id: pages
            objectName: "referral-pages"
            anchors.top: tabBar.bottom
            anchors.topMargin: screen.sm.size(8)
            anchors.bottom: parent.bottom
            width: parent.width
            orientation: ListView.Horizontal
            snapMode: ListView.SnapOneItem
            highlightRangeMode: ListView.StrictlyEnforceRange
            highlightMoveDuration: 250
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            currentIndex: referralState.currentIndex
            onCurrentIndexChanged: referralState.currentIndex = currentIndex
            model: ObjectModel {
                ReferralCodeTab {
                    width: pages.width
                    // Tab stays on the tab in view.
                    enabled: ObjectModel.index === pages.currentIndex
                    height: pages.height
                    referral: referralState
                }
                ReferralLevelsTab {
                    width: pages.width
                    enabled: ObjectModel.index === pages.currentIndex
                    height: pages.height
                    referral: referralState
                }
                ReferralDownlineTab {
                    width: pages.width
                    enabled: ObjectModel.index === pages.currentIndex
                    height: pages.height
                    referral: referralState
                }
                ReferralEarningsTab {
                    width: pages.width
                    enabled: ObjectModel.index === pages.currentIndex
                    height: pages.height
                    referral: referralState
                }
            }
        }
    }
}
