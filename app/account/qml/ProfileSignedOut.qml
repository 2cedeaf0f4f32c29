pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The signed-out account block: the sign-in card (glowing while the login guide is on), then
// the account entries under their heading, one row of four from 600 wide.
Column {
    id: root
    property var profile: null
    readonly property var texts: Localization.texts
    readonly property bool guide: profile !== null && profile.showLoginGuide
    readonly property real pulse: profile ? profile.pulse : 0
    spacing: 16

    Item {
        width: root.width
        height: signIn.height

        SoftShadow {
            anchors.fill: parent
            visible: root.guide
            color: AppTheme.alpha(AppTheme.primary, 0.3 * root.pulse)
            radius: 16
            blur: 20
            spread: 1
        }
        Rectangle {
            id: signIn
            objectName: "profile-sign-in-card"
            width: parent.width
            height: signInRow.height + 32
            radius: 12
            color: AppTheme.surface
            border.width: 1
            border.color: AppTheme.alpha(AppTheme.outline, 0.10)
            InkHighlight {
                radius: signIn.radius
                pressed: signInArea.pressed
                hovered: signInArea.containsMouse
            }
            TapArea {
                id: signInArea
                anchors.fill: parent
                onActivated: root.profile.signInTapped()
            }
            Row {
                id: signInRow
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12
                Item {
                    width: 56
                    height: 56
                    Rectangle {
                        objectName: "profile-login-guide-ring"
                        visible: root.guide
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 2
                        border.color: AppTheme.alpha(AppTheme.primary, 0.35 + 0.5 * root.pulse)
                        rotation: 360 * root.pulse
                        Rectangle {
                            width: 8
                            height: 8
                            radius: 4
                            x: parent.width / 2 - 4
                            y: -3
                            color: AppTheme.primary
                        }
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 48
                        height: 48
                        radius: 24
                        color: AppTheme.primaryContainer
                        IconGlyph {
                            anchors.centerIn: parent
                            codePoint: Icons.person
                            size: 24
                            color: AppTheme.onPrimaryContainer
                        }
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 56 - 16 - 2 * parent.spacing
                    spacing: 2
                    Text {
                        width: parent.width
                        text: root.texts.guest
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: AppTheme.onSurface
                        elide: Text.ElideRight
                    }
                    Text {
                        width: parent.width
                        text: root.texts.authenticationRequired
                        font.pixelSize: 13
                        color: AppTheme.alpha(AppTheme.onSurface, 0.60)
                        elide: Text.ElideRight
                    }
                }
                IconGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: Icons.chevronRight
                    size: 16
                    color: AppTheme.alpha(AppTheme.onSurface, 0.40)
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            visible: root.guide
            enabled: false
            radius: 16
            color: "transparent"
            border.width: 2
            border.color: AppTheme.alpha(AppTheme.primary, 0.5 * root.pulse)
        }
    }
    Column {
        width: root.width
        spacing: 12
        SectionHeading { title: root.texts.accountInformation }
        ProfileEntryGrid {
            width: parent.width
            profile: root.profile
            signedIn: false
            columns: width >= 600 ? 4 : 2
        }
    }
}
