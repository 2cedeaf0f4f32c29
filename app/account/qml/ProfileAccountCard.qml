pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The signed-in account block: the membership card and the four account entries, side by side
// from 760 wide, else stacked.
Item {
    id: root
    property var profile: null
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property bool wide: width >= 760
    readonly property real gap: wide ? 16 : 14

    implicitHeight: wide ? Math.max(card.height, entries.height) : card.height + gap + entries.height

    Rectangle {
        id: card
        objectName: "profile-membership-card"
        width: root.wide ? (root.width - root.gap) / 2 : root.width
        height: cardColumn.implicitHeight + 2 * 18
        radius: 10
        color: "#0A2B43"
        border.width: 1
        border.color: AppTheme.outlineVariant

        Column {
            id: cardColumn
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 14

            Item {
                width: parent.width
                height: Math.max(nameText.implicitHeight, infoButton.height)
                Text {
                    id: nameText
                    objectName: "profile-name"
                    anchors.left: parent.left
                    anchors.right: infoButton.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.profile ? root.profile.cardName : ""
                    horizontalAlignment: Text.AlignLeft
                    textFormat: Text.PlainText
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    color: "#F0FBFF"
                    elide: Text.ElideRight
                }
                Rectangle {
                    id: infoButton
                    objectName: "profile-account-information"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: infoRow.implicitWidth + 16
                    height: infoRow.implicitHeight + 10
                    radius: 8
                    color: infoArea.containsMouse ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                    Row {
                        id: infoRow
                        anchors.centerIn: parent
                        spacing: 6
                        IconGlyph { codePoint: 0xf02e; size: 18; color: "#45DAE9"; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.texts.accountInformation
                            font.pixelSize: 12
                            color: "#45DAE9"
                        }
                    }
                    TapArea {
                        id: infoArea
                        anchors.fill: parent
                        onActivated: root.profile.openRoute("/user")
                    }
                }
            }
            Text {
                objectName: "profile-identifier"
                width: parent.width
                text: root.profile ? root.profile.identifierLabel + ": " + root.profile.identifierValue : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#B8D4E0"
                elide: Text.ElideRight
            }
            Item {
                objectName: "profile-user-id"
                width: parent.width
                height: idRow.height + 12
                Row {
                    id: idRow
                    y: 6
                    width: parent.width
                    spacing: 8
                    Text {
                        width: Math.min(implicitWidth, parent.width - 23)
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.texts.userId + ": " + (root.profile ? root.profile.shownUserId : "")
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: "#B8D4E0"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    IconGlyph { codePoint: 0xe14d; size: 15; color: "#9ABCCC"; anchors.verticalCenter: parent.verticalCenter }
                }
                TapArea {
                    anchors.fill: parent
                    onActivated: root.profile.copyAccountId()
                }
            }
            Item {
                width: parent.width
                height: root.profile && root.profile.badgeRefreshing ? 18 : badge.height
                visible: root.profile && (root.profile.badgeRefreshing || root.profile.badgeWord.length > 0)
                LoadingSpinner {
                    objectName: "profile-membership-progress"
                    visible: root.profile && root.profile.badgeRefreshing
                    size: 16
                    strokeWidth: 2
                    color: "#45DAE9"
                }
                Rectangle {
                    id: badge
                    objectName: "profile-membership-badge"
                    visible: root.profile && !root.profile.badgeRefreshing
                    width: badgeText.implicitWidth + 24
                    height: badgeText.implicitHeight + 12
                    radius: 24
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: root.profile ? root.profile.badgeFrom : "transparent" }
                        GradientStop { position: 1; color: root.profile ? root.profile.badgeTo : "transparent" }
                    }
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: root.profile ? root.profile.badgeWord : ""
                        font.pixelSize: 10
                        font.weight: Font.Bold
                        color: "white"
                    }
                }
            }
            Text {
                objectName: "profile-registered"
                width: parent.width
                text: root.texts.registered + ": " + (root.profile ? root.profile.registrationText : "")
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: "#B8D4E0"
            }
        }
    }

    ProfileEntryGrid {
        id: entries
        x: root.wide ? card.width + root.gap : 0
        y: root.wide ? 0 : card.height + root.gap
        width: root.wide ? (root.width - root.gap) / 2 : root.width
        profile: root.profile
        signedIn: true
        columns: 2
    }
}
