import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// Every control of the kit on one page, for the screenshot test.
PageScaffold {
    id: page
    width: 1440
    height: 1300

    Flickable {
        anchors.fill: parent
        contentHeight: grid.implicitHeight + 48
        ResponsiveGrid {
            id: grid
            x: 24
            y: 24
            width: parent.width - 48

            SpacedColumn {
                gap: 12
                HeroTitle { title: "Design kit"; subtitle: "Cards, rows and buttons" }
                SectionHeading { title: "Section heading" }
                PageHeader {
                    title: "Page header"
                    subtitle: "With a subtitle and an action"
                    PageBackButton {}
                }
                AppCard {
                    tapCallback: function () {}
                    Text { text: "A tappable card"; color: AppTheme.onSurface; font.pixelSize: 14 }
                }
                AppCard {
                    Column {
                        width: parent.width
                        InfoRow { width: parent.width; label: "Plan"; value: "Premium, yearly" }
                        InfoRow {
                            width: parent.width
                            label: "Status"
                            valueView: Component { Text { text: "Active"; color: "#4CAF50"; horizontalAlignment: Text.AlignRight } }
                        }
                    }
                }
                Row {
                    spacing: 8
                    FilterChipButton { label: "All"; selected: true }
                    FilterChipButton { label: "Pending" }
                    FilterChipButton { label: "Paid" }
                }
                Row {
                    spacing: 16
                    LoadingSpinner { size: 16; strokeWidth: 2; running: false }
                    LoadingSpinner { size: 24; strokeWidth: 2.5; running: false }
                    LoadingSpinner { size: 48; strokeWidth: 3.5; running: false }
                }
            }
            SpacedColumn {
                gap: 12
                SectionCard {
                    title: "Section card"
                    icon: Icons.settings
                    Text { text: "Children in a column"; color: AppTheme.onSurface; font.pixelSize: 14 }
                }
                CollapsibleSection {
                    icon: Icons.language
                    title: "Collapsed section"
                    expanded: false
                }
                CollapsibleSection {
                    icon: Icons.devices
                    title: "Expanded section with tinted icon"
                    expanded: true
                    tintedIcon: true
                    iconBoxKey: "gallery-icon-box"
                    content: Component { Text { text: "Content shown while expanded"; color: AppTheme.onSurface; wrapMode: Text.Wrap } }
                }
                IconListTile {
                    icon: Icons.wallet
                    accent: "#FF9800"
                    title: "Icon list tile"
                    subtitle: "Subtitle text"
                    tapCallback: function () {}
                }
                MenuEntryTile { icon: Icons.person; title: "Menu entry tile" }
                MenuEntryTile {
                    icon: Icons.bolt
                    title: "Menu entry with a switch"
                    trailing: Component { AppSwitch { checked: true } }
                }
                MenuEntryTile {
                    icon: Icons.logout
                    title: "Menu entry with trailing"
                    iconColor: AppTheme.error
                    trailing: Component { Text { text: "v1.0"; color: AppTheme.onSurfaceVariant } }
                }
            }
            SpacedColumn {
                gap: 12
                PrimaryButton { objectName: "gallery-primary"; label: "Continue"; icon: Icons.bolt }
                PrimaryButton { label: "Loading"; loading: true; buttonHeight: 52 }
                DialogActionButton { label: "Filled" }
                DialogActionButton { label: "Tonal"; filled: false }
                DialogActionButton { label: "Delete account"; destructive: true; filled: false }
                AppTextField { placeholderText: "E-mail" }
                VerificationCodeInput { id: code }
                TwoPaneLayout {
                    AppCard { Text { text: "Pane one"; color: AppTheme.onSurface } }
                    AppCard { Text { text: "Pane two"; color: AppTheme.onSurface } }
                }
                EntryAnimation {
                    implicitHeight: 30
                    Text { text: "Entry animation"; color: AppTheme.onSurface }
                }
            }
            Rectangle {
                implicitHeight: 420
                color: "transparent"
                AppDialogCard {
                    width: parent.width
                    windowHeight: 600
                    title: "App dialog card"
                    icon: Icons.infoCircle
                    content: Component {
                        PaddedScrollView {
                            Text {
                                width: parent.width
                                text: "The body of the dialog, in a padded scroll view. It may hold any view."
                                wrapMode: Text.Wrap
                                lineHeight: 1.5
                                color: AppTheme.onSurface
                            }
                        }
                    }
                    action: Component { DialogActionButton { label: "Close" } }
                }
            }
            Rectangle {
                implicitHeight: 420
                color: AppTheme.surface
                radius: 12
                PullToRefresh {
                    id: pull
                    objectName: "gallery-pull"
                    anchors.fill: parent
                    ChildListView {
                        anchors.fill: parent
                        padding: 16
                        spacing: 8
                        Repeater {
                            model: 4
                            AppCard { Text { text: "Row " + index; color: AppTheme.onSurface } }
                        }
                    }
                }
            }
            SpacedColumn {
                gap: 12
                AppBar {
                    objectName: "gallery-app-bar"
                    title: "App bar"
                    leading: Component { PageBackButton {} }
                    AppButton { text: "Edit"; kind: "text" }
                }
                Row {
                    spacing: 8
                    AppButton { objectName: "gallery-button"; text: "Filled"; glyph: Icons.bolt }
                    AppButton { text: "Tonal"; kind: "tonal" }
                    AppButton { text: "Outlined"; kind: "outlined" }
                    AppButton { text: "Text"; kind: "text" }
                    AppButton { text: "Off"; enabled: false }
                }
                Row {
                    spacing: 16
                    AppSwitch { objectName: "gallery-switch-on"; checked: true }
                    AppSwitch { objectName: "gallery-switch-off" }
                    AppSwitch { text: "With a label"; checked: true }
                }
                AppProgressBar { objectName: "gallery-progress"; width: parent.width; value: 0.6 }
                AppProgressBar { width: parent.width; indeterminate: true }
                AppDivider {}
                Row {
                    spacing: 8
                    AppChip { label: "Fastest"; icon: Icons.bolt; selected: true }
                    AppChip { label: "Nearest" }
                    AppChip { label: "Streaming"; tapCallback: function () {} }
                }
            }
            Rectangle {
                implicitHeight: 420
                color: "transparent"
                Column {
                    spacing: 12
                    Text { text: Kit.countryFlagEmoji("GB") + " " + Kit.localizedCountryName("GB", "de"); font.pixelSize: 20; color: AppTheme.onSurface }
                    Text { text: Kit.countryFlagEmoji("JP") + " " + Kit.localizedCountryName("JP", "ja"); font.pixelSize: 20; color: AppTheme.onSurface }
                    Text { text: Kit.formatAudCents(123456, Kit.audPrefix); font.pixelSize: 20; color: AppTheme.onSurface }
                }
            }
        }
    }
}
