import QtQuick
import Tarnvale

// The profile tab: who is signed in and what the account holds, the sign-in card when nobody
// is, the settings, privacy-and-support and about sections, and the logout entry.
Item {
    id: screen
    objectName: "ProfileScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    readonly property string accountState: page.accountState
    readonly property bool signedIn: accountState === "guest" || accountState === "registered"
    property bool logoutGuest: false

    Component.onCompleted: ScreenScale.update(screen)

    ProfileScreenState {
        id: page
        objectName: "profile-state"
        showLoginGuide: !!(screen.pageInfo.arguments && screen.pageInfo.arguments.showLoginGuide)
        onLogoutDialogRequested: function(guest) { screen.openLogoutDialog(guest) }
    }

    function openLogoutDialog(guest) {
        logoutGuest = guest
        logoutDialog.done = false
        logoutDialog.open()
    }

    // A short confirmation: a centred dialog, not a sheet.
    AppModalDialog {
        id: logoutDialog
        // The name the kit's closeDialog looks for.
        objectName: "app-dialog-sheet"
        title: screen.texts.logout
        icon: Icons.logout
        accent: Qt.rgba(0xF4 / 255, 0x43 / 255, 0x36 / 255, 0.8)
        Text {
            objectName: "profile-logout-message"
            x: logoutDialog.sm.size(20)
            width: parent.width - 2 * x
            topPadding: logoutDialog.sm.size(16)
            bottomPadding: logoutDialog.sm.size(4)
            text: screen.logoutGuest ? screen.texts.guestDataWarning : screen.texts.confirmLogout
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.4
            font.pixelSize: logoutDialog.sm.bodyFontSize()
            color: AppTheme.onSurface
        }
        actions: [
            AppButton {
                objectName: "profile-logout-cancel"
                kind: "text"
                accent: AppTheme.alpha(AppTheme.onSurface, 0.7)
                text: screen.texts.cancel
                onClicked: logoutDialog.finish(undefined)
            },
            AppButton {
                objectName: "profile-logout-confirm"
                kind: "filled"
                accent: Qt.rgba(0xF4 / 255, 0x43 / 255, 0x36 / 255, 0.8)
                text: screen.texts.logout
                onClicked: page.logoutConfirmed(screen.logoutGuest, logoutDialog)
            }
        ]
    }
    function openLanguagePicker() {
        Kit.showAppDialog(screen, {
            title: texts.selectLanguage,
            icon: Icons.language,
            content: languageList
        })
    }

    Text {
        objectName: "profile-service-unavailable"
        visible: screen.accountState === "unavailable"
        anchors.centerIn: parent
        text: screen.texts.serviceUnavailable
        font.pixelSize: 16
        color: AppTheme.onSurface
    }

    RefreshablePage {
        objectName: "profile-page"
        visible: screen.accountState !== "unavailable"
        anchors.fill: parent
        refresh: function() { return page.refresh() }

        Item {
            implicitHeight: Math.max(header.implicitHeight, refreshButton.height)
            PageHeader {
                id: header
                anchors.left: parent.left
                anchors.right: refreshButton.left
                anchors.rightMargin: 8
                title: screen.texts.profile
                NoticePopupScheduler {
                    objectName: "profile-notice-bell"
                }
            }
            Rectangle {
                id: refreshButton
                objectName: "profile-refresh"
                // The bell's size beside it.
                readonly property var sm: ScreenScale.metrics
                anchors.right: parent.right
                width: sm.size(40)
                height: width
                radius: width / 2
                color: "transparent"
                InkHighlight {
                    radius: refreshButton.radius
                    pressed: refreshArea.pressed
                    hovered: refreshArea.containsMouse
                }
                IconGlyph { anchors.centerIn: parent; codePoint: Icons.refresh; size: refreshButton.sm.iconSize(20); color: AppTheme.onSurface }
                TapArea {
                    label: screen.texts.refresh
                    id: refreshArea
                    anchors.fill: parent
                    onActivated: page.refreshTapped()
                }
            }
        }

        // The account block.
        ProfileAccountCard {
            visible: screen.signedIn
            profile: page
        }
        ProfileSignedOut {
            visible: screen.accountState === "signedOut"
            profile: page
        }

        ProfileSettings {
            profile: page
            onLanguageTapped: screen.openLanguagePicker()
        }

        TwoPaneLayout {
            Column {
                spacing: 12
                SectionHeading { title: screen.texts.about }
                MenuEntryTile {
                    objectName: "profile-rate-speed-entry"
                    visible: screen.signedIn
                    width: parent.width
                    icon: 0xe9e4
                    title: screen.texts.rateTheSpeed
                    onTapped: page.ratingTapped()
                }
                MenuEntryTile {
                    objectName: "profile-homepage-entry"
                    width: parent.width
                    icon: 0xe80b
                    title: screen.texts.homepage
                    onTapped: page.homepageTapped()
                }
                CollapsibleSection {
                    objectName: "profile-about-entry"
                    width: parent.width
                    icon: Icons.shield
                    tintedIcon: true
                    iconBoxKey: "profile-about-icon-box"
                    title: screen.texts.aboutApp(screen.texts.appName)
                    expanded: page.expandedSection === "about"
                    toggleCallback: function() { page.aboutTapped() }
                    // The section's loader builds this in its own place, so it reaches this page
                    // by its ids (a bound component could not be built there); qmllint cannot see
                    // that scope.
                    // qmllint disable unqualified
                    content: Column {
                        spacing: 16
                        Row {
                            spacing: 12
                            AppLogo { size: 40 }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                Text {
                                    text: screen.texts.appName
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: AppTheme.onSurface
                                }
                                Text {
                                    visible: page.appVersion.length > 0
                                    text: screen.texts.version + " " + page.appVersion
                                    font.pixelSize: 12
                                    color: AppTheme.onSurfaceVariant
                                }
                            }
                        }
                        Text {
                            width: parent.width
                            text: screen.texts.appDescription(screen.texts.appName)
                            wrapMode: Text.Wrap
                            lineHeight: 1.5
                            font.pixelSize: 13
                            color: AppTheme.onSurfaceVariant
                        }
                    }
                    // qmllint enable unqualified
                }
            }
            Column {
                spacing: 12
                SectionHeading { title: screen.texts.privacyAndSupport }
                MenuEntryTile {
                    objectName: "profile-terms-entry"
                    width: parent.width
                    icon: 0xea19
                    title: screen.texts.termsOfUse
                    onTapped: page.termsTapped()
                }
                MenuEntryTile {
                    objectName: "profile-privacy-entry"
                    width: parent.width
                    icon: Icons.shield
                    title: screen.texts.privacyPolicy
                    onTapped: page.privacyTapped()
                }
                MenuEntryTile {
                    objectName: "profile-support-entry"
                    width: parent.width
                    icon: 0xf0e2
                    title: screen.texts.support
                    trailing: page.supportDot ? supportDot : null
                    onTapped: page.supportTapped()
                }
            }
        }

        Item {
            visible: screen.signedIn
            implicitHeight: logoutTile.implicitHeight
            MenuEntryTile {
                id: logoutTile
                objectName: "profile-logout-entry"
                width: Math.min(340, parent.width)
                icon: Icons.logout
                title: screen.texts.logout
                iconColor: Qt.rgba(0xF4 / 255, 0x43 / 255, 0x36 / 255, 0.8)
                titleColor: Qt.rgba(0xF4 / 255, 0x43 / 255, 0x36 / 255, 0.8)
                onTapped: page.logoutTapped()
            }
        }
    }

    Component {
        id: supportDot
        Row {
            spacing: 8
            Rectangle {
                objectName: "profile-support-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: AppTheme.error
            }
            IconGlyph {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: Icons.chevronRight
                size: 16
                color: AppTheme.alpha(AppTheme.onSurface, 0.30)
            }
        }
    }

    // The dialogs' parts: the dialog's loaders build them in their own place, so they reach this
    // page by its ids (a bound component could not be built there); qmllint cannot see that scope.
    // qmllint disable unqualified
    Component {
        id: languageList
        // 27 languages outgrow the sheet: the list scrolls.
        PaddedScrollView {
        objectName: "profile-language-scroll"
        label: screen.texts.selectLanguage
        Column {
            id: list
            objectName: "profile-language-list"
            width: parent.width
            spacing: 2
            Repeater {
                model: page.languageOptions()
                Rectangle {
                    required property var modelData
                    objectName: "profile-language-" + modelData.code
                    width: list.width
                    height: optionText.implicitHeight + 24
                    radius: 8
                    color: optionArea.containsMouse ? AppTheme.alpha(AppTheme.primary, 0.06) : "transparent"
                    Behavior on color { ColorAnimation { duration: 200 } }
                    Text {
                        id: optionText
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 32 - 28
                        text: modelData.name
                        // Every name at the start edge, whatever its own script's direction.
                        horizontalAlignment: Text.AlignLeft
                        font.pixelSize: 14
                        color: AppTheme.onSurface
                        elide: Text.ElideRight
                    }
                    IconGlyph {
                        visible: modelData.selected
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xe5ca
                        size: 20
                        color: AppTheme.primary
                    }
                    TapArea {
                        id: optionArea
                        anchors.fill: parent
                        enabled: page.localStore !== null
                        arrowKeys: "vertical"
                        arrowGroup: "languages"
                        current: modelData.selected
                        onActivated: page.languageChosen(modelData.code, list)
                    }
                }
            }
        }
        }
    }
    // qmllint enable unqualified
}
