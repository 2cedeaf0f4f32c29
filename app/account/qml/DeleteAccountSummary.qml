pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The account summary: avatar with the membership state, the account's details and the
// delete entry.
Column {
    id: root
    property var profile: null
    readonly property var texts: Localization.texts
    readonly property bool active: profile !== null && profile.activeMembership
    readonly property color borderColor: active ? "#4DFFD700" : "#339E9E9E"
    readonly property color shadowColor: active ? "#4DFFD700" : "#1A000000"
    spacing: 0

    Item {
        width: root.width
        height: 100
        Rectangle {
            id: avatar
            objectName: "delete-avatar"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            height: 100
            radius: 50
            color: AppTheme.surface
            border.width: 3
            border.color: root.borderColor
            SoftShadow { anchors.fill: parent; z: -1; color: root.shadowColor; radius: 50; blur: 16; offsetY: 4 }
            IconGlyph {
                visible: root.profile !== null && root.profile.isGuest
                anchors.centerIn: parent
                codePoint: Icons.person
                size: 48
                color: AppTheme.primary
            }
            Text {
                visible: root.profile !== null && !root.profile.isGuest
                anchors.centerIn: parent
                text: root.profile ? root.profile.avatarLetter : ""
                textFormat: Text.PlainText
                font.pixelSize: 40
                font.bold: true
                color: AppTheme.primary
            }
            Rectangle {
                objectName: "delete-star-badge"
                visible: root.active && root.profile !== null && !root.profile.isGuest
                x: parent.width - width + 2
                y: parent.height - height + 2
                width: 28
                height: 28
                radius: 14
                color: "#FFD700"
                border.width: 3
                border.color: AppTheme.surface
                IconGlyph { anchors.centerIn: parent; codePoint: Icons.star; size: 14; color: "white" }
            }
        }
    }
    Item { width: 1; height: 16 }
    Text {
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        text: root.profile ? root.profile.shownName : ""
        textFormat: Text.PlainText
        font.pixelSize: 20
        font.bold: true
        color: AppTheme.onSurface
        elide: Text.ElideRight
    }
    Item { width: 1; height: 24 }
    SectionHeading { title: root.texts.accountInformation }
    Item { width: 1; height: 12 }
    AppCard {
        width: root.width
        Column {
            width: parent.width
            DeleteAccountRow {
                width: parent.width
                icon: Icons.person
                label: root.texts.nameLabel
                value: root.profile ? root.profile.shownName : ""
            }
            AppDivider { width: parent.width; opacity: 0.5 }
            DeleteAccountRow {
                width: parent.width
                icon: root.profile && root.profile.isUsernameAccount ? Icons.person : 0xe0be
                label: root.profile ? root.profile.loginLabel : ""
                value: root.profile ? root.profile.loginValue : ""
            }
            AppDivider { width: parent.width; opacity: 0.5 }
            DeleteAccountRow {
                objectName: "delete-user-id"
                width: parent.width
                icon: 0xe73c
                label: root.texts.userId
                value: root.profile ? root.profile.shownUserId : ""
                copyable: true
                onCopy: root.profile.copyUserId()
            }
            AppDivider { width: parent.width; opacity: 0.5 }
            DeleteAccountRow {
                objectName: "delete-registered"
                width: parent.width
                icon: 0xe935
                label: root.texts.registered
                value: root.profile ? root.profile.registrationText : ""
            }
            AppDivider { visible: referralRow.visible; width: parent.width; opacity: 0.5 }
            DeleteAccountRow {
                id: referralRow
                objectName: "delete-referral"
                visible: root.profile !== null && root.profile.referralCode.length > 0
                width: parent.width
                icon: 0xe7f0
                label: root.texts.referral
                value: root.profile ? root.profile.referralCode : ""
                valueColor: AppTheme.primary
                copyable: true
                onCopy: root.profile.copyReferralCode()
            }
            AppDivider { width: parent.width; opacity: 0.5 }
            DeleteAccountRow {
                objectName: "delete-membership"
                width: parent.width
                icon: 0xe8f7
                label: root.texts.status
                value: root.profile ? root.profile.membershipStatus : ""
                valueColor: root.profile && root.profile.membershipRunning ? AppTheme.primary : AppTheme.alpha(AppTheme.onSurface, 0.48)
            }
        }
    }
    Item { width: 1; height: 32 }
    Rectangle {
        objectName: "delete-entry"
        width: root.width
        height: 52
        radius: 12
        color: AppTheme.alpha(AppTheme.error, 0.10)
        border.width: 1
        border.color: AppTheme.alpha(AppTheme.error, 0.30)
        InkHighlight { radius: 12; pressed: deleteArea.pressed; hovered: deleteArea.containsMouse }
        Row {
            anchors.centerIn: parent
            spacing: 8
            IconGlyph { anchors.verticalCenter: parent.verticalCenter; codePoint: 0xe872; size: 20; color: AppTheme.error }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.texts.deleteAccount
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: AppTheme.error
            }
        }
        TapArea {
            id: deleteArea
            anchors.fill: parent
            onActivated: root.profile.deleteTapped()
        }
    }
    Item { width: 1; height: 24 }
}
