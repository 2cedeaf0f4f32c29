import QtQuick
import Tarnvale

// Shares the referral code and link through the system share or a chat app; a share that
// went out raises the share-bonus flag and claims the bonus.
AppDialogSheet {
    id: sheet
    objectName: "referral-share-panel"
    property var rule: ({})
    title: panelState.shareViaText()
    icon: 0xe80d
    accent: "#9C27B0"

    ReferralSharePanelState {
        id: panelState
        objectName: "referral-share-state"
        rule: sheet.rule
        panel: sheet.contentItem
        shown: sheet.opened
        onCloseRequested: sheet.finish(undefined)
    }

    contentComponent: Component {
        PaddedScrollView {
        Column {
            id: targetList
            width: parent.width
            spacing: 12
            Repeater {
                model: panelState.targets // qmllint disable unqualified
                Rectangle {
                    id: tile
                    required property var modelData
                    required property int index
                    readonly property bool selected: panelState.selectedIndex === index // qmllint disable unqualified
                    objectName: "referral-share-target-" + index
                    width: parent ? parent.width : 0
                    height: 72
                    radius: 12
                    color: selected ? Qt.rgba(0.612, 0.153, 0.690, 0.08) : AppTheme.surface
                    border.width: selected ? 2 : 1
                    border.color: selected ? "#9C27B0" : AppTheme.alpha(AppTheme.outline, 0.10)
                    Behavior on color { ColorAnimation { duration: 200 } }
                    Rectangle {
                        id: targetIcon
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: 40
                        height: 40
                        radius: 20
                        color: AppTheme.alpha(tile.modelData.color, 0.10)
                        IconGlyph { anchors.centerIn: parent; codePoint: tile.modelData.icon; size: 20; color: tile.modelData.color }
                    }
                    Text {
                        anchors.left: targetIcon.right
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: tile.modelData.name
                        font.weight: Font.Medium
                        font.pixelSize: 15
                        color: AppTheme.onSurface
                    }
                    IconGlyph {
                        visible: tile.selected
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: Icons.checkCircle
                        size: 20
                        color: "#9C27B0"
                    }
                    TapArea {
                        anchors.fill: parent
                        onActivated: panelState.selectTarget(tile.index) // qmllint disable unqualified
                    }
                }
            }
        }
        }
    }
    actionComponent: Component {
        DialogActionButton {
            objectName: "referral-share-button"
            label: panelState.shareLabel() // qmllint disable unqualified
            accent: "#9C27B0"
            callback: function() { panelState.shareTapped() } // qmllint disable unqualified
        }
    }
}
