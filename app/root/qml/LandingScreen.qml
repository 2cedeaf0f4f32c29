pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The first screen: artwork, headline and the four start-up checks; fades out to the
// dashboard once the checks are done or their waits are over.
Item {
    id: screen
    objectName: "LandingScreen"
    property var pageInfo: ({})
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property bool dark: AppTheme.isDark
    readonly property color textColor: dark ? "#F0F7F8" : "#072738"
    readonly property var localStore: landing.localStore
    readonly property string versionLabel: localStore ? localStore.versionLabel : ""
    readonly property bool wide: width >= 720
    readonly property var checks: [
        { name: "app", icon: RootIcons.route, fallback: "App ready", key: "appReady" },
        { name: "account", icon: RootIcons.personOutline, fallback: "Account service", key: "accountService" },
        { name: "privacy", icon: RootIcons.shield, fallback: "Public configuration", key: "publicConfiguration" },
        { name: "simulation", icon: RootIcons.offlineBolt, fallback: "Connection engine", key: "connectionEngine" }
    ]

    opacity: 1 - landing.exitProgress
    Component.onCompleted: ScreenScale.update(screen)

    LandingScreenState {
        id: landing
        objectName: "landing-state"
    }

    // Sized by binding, not by anchors: anchors apply only once the screen is complete, so the
    // first pass would lay everything out at zero size (and load the hero glyph's font at one
    // pixel) before the real one.
    LandingBackdropPainter {
        width: screen.width
        height: screen.height
        dark: screen.dark
    }

    Flickable {
        id: scroller
        width: screen.width
        height: screen.height
        contentWidth: width
        contentHeight: Math.max(height, layout.height + 2 * screen.sm.size(24))
        boundsBehavior: AppScrollBehavior.boundsBehavior
        boundsMovement: AppScrollBehavior.boundsMovement
        clip: true

        Item {
            id: layout
            readonly property real maxWidth: Math.min(940, scroller.width - 2 * screen.sm.size(24))
            readonly property real heroSide: Math.min(360, screen.wide ? maxWidth / 2 : maxWidth)
            width: maxWidth
            height: screen.wide ? Math.max(heroSide, info.height) : heroSide + screen.sm.size(20) + info.height
            x: (scroller.width - width) / 2
            y: Math.max(screen.sm.size(24), (scroller.height - height) / 2)

            LandingHero {
                id: hero
                dark: screen.dark
                width: layout.heroSide
                height: layout.heroSide
                x: screen.wide ? (layout.width / 2 - width) / 2 : (layout.width - width) / 2
                y: screen.wide ? (layout.height - height) / 2 : 0
            }

            Column {
                id: info
                objectName: "landing-info"
                width: screen.wide ? layout.width / 2 : layout.width
                x: screen.wide ? layout.width / 2 : 0
                y: screen.wide ? (layout.height - height) / 2 : hero.height + screen.sm.size(20)
                spacing: screen.sm.size(14)

                AppLogo {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: screen.sm.size(56)
                }
                Text {
                    objectName: "landing-headline"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.texts ? screen.texts.appName : "Tarnvale"
                    color: screen.textColor
                    font.pixelSize: screen.sm.fontSize(34)
                    font.weight: Font.ExtraBold
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "landing-subtitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.texts ? screen.texts.tagline : ""
                    color: screen.textColor
                    opacity: 0.78
                    font.pixelSize: screen.sm.fontSize(16)
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Rectangle {
                    id: panel
                    objectName: "landing-icon-status"
                    readonly property real pad: screen.sm.size(14)
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: checkGrid.width + 2 * pad
                    height: checkGrid.height + 2 * pad
                    radius: screen.sm.size(22)
                    color: Qt.rgba(4 / 255, 20 / 255, 30 / 255, screen.dark ? 0.55 : 0.78)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.08)

                    // Rows wrap when the column is too narrow for all four; each row is centred.
                    Column {
                        id: checkGrid
                        objectName: "landing-check-rows"
                        readonly property real cell: screen.sm.size(96)
                        readonly property int columns: Math.max(1, Math.min(4, Math.floor((info.width - 2 * panel.pad + spacing) / (cell + spacing))))
                        x: panel.pad
                        y: panel.pad
                        width: columns * cell + (columns - 1) * spacing
                        spacing: screen.sm.size(6)

                        Repeater {
                            model: Math.ceil(screen.checks.length / checkGrid.columns)
                            delegate: Row {
                                id: checkRow
                                required property int index
                                x: (checkGrid.width - width) / 2
                                spacing: checkGrid.spacing
                        Repeater {
                            model: screen.checks.slice(checkRow.index * checkGrid.columns, (checkRow.index + 1) * checkGrid.columns)
                            delegate: Column {
                                id: row
                                required property var modelData
                                readonly property bool done: landing.doneChecks.indexOf(modelData.name) >= 0
                                readonly property string label: screen.texts ? screen.texts[modelData.key] : modelData.fallback
                                objectName: "landing-row-" + modelData.name
                                width: checkGrid.cell
                                spacing: screen.sm.size(6)
                                Accessible.role: Accessible.StaticText
                                Accessible.name: label
                                Accessible.description: done ? "ready" : "waiting"

                                Rectangle {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: screen.sm.size(42)
                                    height: width
                                    radius: width / 2
                                    color: row.done ? Qt.rgba(53 / 255, 208 / 255, 111 / 255, 0.13) : "transparent"
                                    border.width: 1.5
                                    border.color: row.done ? Qt.rgba(53 / 255, 208 / 255, 111 / 255, 0.48) : Qt.rgba(1, 1, 1, 0.36)
                                    Behavior on color { ColorAnimation { duration: 220; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
                                    Behavior on border.color { ColorAnimation { duration: 220; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
                                    IconGlyph {
                                        objectName: "landing-check-" + row.modelData.name
                                        anchors.centerIn: parent
                                        codePoint: row.modelData.icon
                                        size: screen.sm.iconSize(21)
                                        color: row.done ? "#35D06F" : Qt.rgba(1, 1, 1, 0.42)
                                        Behavior on color { ColorAnimation { duration: 220; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
                                    }
                                }
                                Text {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    text: row.label
                                    color: row.done ? "#F0F7F8" : Qt.rgba(1, 1, 1, 0.62)
                                    font.pixelSize: screen.sm.fontSize(11)
                                    font.weight: Font.Medium
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                            }
                        }
                    }
                }
                Text {
                    objectName: "landing-version"
                    visible: screen.versionLabel.length > 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.versionLabel
                    color: screen.textColor
                    opacity: 0.55
                    font.pixelSize: screen.sm.smallFontSize()
                    textFormat: Text.PlainText
                }
            }
        }
    }
}
