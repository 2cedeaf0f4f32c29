pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The tab frame: a side rail at the left on wide windows, a bottom bar on narrow ones.
Item {
    id: shell
    objectName: "main-shell"
    readonly property alias content: contentHolder
    readonly property alias model: shellModel
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    // The tab of this frame's own page: a page pushed above the frame moves the router's location
    // elsewhere, and the frame beneath still shows its own tab.
    property int tabIndex: -1
    readonly property int shownIndex: tabIndex >= 0 ? tabIndex : shellModel.currentIndex

    Component.onCompleted: ScreenScale.update(shell)

    MainShellModel {
        id: shellModel
        windowWidth: shell.Window.width
    }

    Rectangle {
        id: rail
        objectName: "shell-side-rail"
        visible: shellModel.wide
        // Anchored, so a right-to-left window puts the rail at the right.
        anchors.left: parent.left
        width: shellModel.railWidth
        height: parent.height
        color: "#0A2639"

        Column {
            anchors.top: parent.top
            anchors.topMargin: 24
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width
            spacing: 10

            AppLogo {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 48
            }
            Text {
                objectName: "shell-rail-headline"
                width: parent.width - 12
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: shell.texts ? shell.texts.appName : "Tarnvale"
                color: "#FFFFFF"
                font.pixelSize: 14
                font.weight: Font.Bold
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Item { width: 1; height: 18 }
            Repeater {
                model: shellModel.tabs
                delegate: Item {
                    id: railTab
                    required property var modelData
                    readonly property bool current: modelData.index === shell.shownIndex
                    objectName: "shell-rail-tab-" + modelData.index
                    width: rail.width
                    height: 68
                    Rectangle {
                        id: pill
                        objectName: "shell-rail-pill-" + railTab.modelData.index
                        anchors.centerIn: parent
                        // Room for the longer labels (Arabic "Profile") at a readable size.
                        width: rail.width - 12
                        height: 60
                        radius: 14
                        color: railTab.current ? Qt.rgba(75 / 255, 220 / 255, 236 / 255, 0.16)
                                               : (railHover.containsMouse ? Qt.rgba(1, 1, 1, 0.06) : "transparent")
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 4
                        IconGlyph {
                            anchors.horizontalCenter: parent.horizontalCenter
                            codePoint: railTab.modelData.icon
                            size: 24
                            color: railTab.current ? "#4BDCEC" : Qt.rgba(1, 1, 1, 0.62)
                        }
                        // A long label (Arabic "Profile") shrinks to stay inside the highlight.
                        Text {
                            objectName: "shell-rail-label-" + railTab.modelData.index
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(implicitWidth, pill.width - 8)
                            horizontalAlignment: Text.AlignHCenter
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 9
                            text: shell.texts ? shell.texts[railTab.modelData.labelKey] : ""
                            color: railTab.current ? "#FFFFFF" : Qt.rgba(1, 1, 1, 0.62)
                            font.pixelSize: 12
                            font.weight: railTab.current ? Font.Bold : Font.Medium
                            textFormat: Text.PlainText
                        }
                    }
                    TapArea {
                        id: railHover
                        anchors.fill: parent
                        ringRadius: 14
                        ringGap: -4
                        Accessible.name: shell.texts ? shell.texts[railTab.modelData.labelKey] : ""
                        onActivated: shellModel.select(railTab.modelData.index)
                    }
                }
            }
        }
    }

    Item {
        id: contentHolder
        objectName: "shell-content"
        anchors.left: shellModel.wide ? rail.right : parent.left
        anchors.right: parent.right
        height: shellModel.wide ? parent.height : parent.height - bar.height
        clip: true
    }

    Rectangle {
        id: bar
        objectName: "shell-bottom-bar"
        visible: !shellModel.wide
        anchors.bottom: parent.bottom
        width: parent.width
        height: 68
        color: AppTheme.surface

        Rectangle {
            width: parent.width
            height: 1
            color: AppTheme.divider
        }
        Row {
            anchors.fill: parent
            Repeater {
                model: shellModel.tabs
                delegate: Item {
                    id: barTab
                    required property var modelData
                    readonly property bool current: modelData.index === shell.shownIndex
                    objectName: "shell-bar-tab-" + modelData.index
                    width: bar.width / 3
                    height: bar.height
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 8
                        width: 60
                        height: 30
                        radius: 15
                        color: barTab.current ? AppTheme.alpha(AppTheme.primary, 0.14) : "transparent"
                    }
                    Column {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 11
                        spacing: 6
                        IconGlyph {
                            anchors.horizontalCenter: parent.horizontalCenter
                            codePoint: barTab.modelData.icon
                            size: 24
                            color: barTab.current ? AppTheme.primary : AppTheme.onSurfaceVariant
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: shell.texts ? shell.texts[barTab.modelData.labelKey] : ""
                            color: barTab.current ? AppTheme.primary : AppTheme.onSurfaceVariant
                            font.pixelSize: 12
                            font.weight: barTab.current ? Font.Bold : Font.Medium
                            textFormat: Text.PlainText
                        }
                    }
                    TapArea {
                        anchors.fill: parent
                        hoverEnabled: false
                        ringRadius: 14
                        ringGap: -4
                        Accessible.name: shell.texts ? shell.texts[barTab.modelData.labelKey] : ""
                        onActivated: shellModel.select(barTab.modelData.index)
                    }
                }
            }
        }
    }
}
