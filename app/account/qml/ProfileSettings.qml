pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The settings section: the theme switch and the language row in equal shares.
Column {
    id: root
    property var profile: null
    readonly property var texts: Localization.texts
    readonly property bool hasStore: profile !== null && profile.localStore !== null
    readonly property bool dark: profile !== null && profile.isDark
    signal languageTapped()
    spacing: 12

    SectionHeading { title: root.texts.settings }
    Item {
        width: root.width
        height: Math.max(themeBox.implicitHeight, languageBox.implicitHeight)

        Rectangle {
            id: themeBox
            objectName: "profile-theme-switch"
            width: (parent.width - 12) / 2
            height: parent.height
            implicitHeight: 28 + 20
            radius: 10
            color: AppTheme.surface
            border.width: 1
            border.color: AppTheme.outlineVariant

            Text {
                id: lightLabel
                objectName: "profile-theme-light"
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.right: track.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: root.texts.themeLight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                font.pixelSize: 14
                font.weight: root.dark ? Font.Normal : Font.DemiBold
                color: root.dark ? AppTheme.onSurfaceVariant : AppTheme.onSurface
                TapArea {
                    anchors.fill: parent
                    enabled: root.hasStore && root.dark
                    keyboardProxy: switchArea
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onActivated: root.profile.toggleTheme()
                }
            }
            Rectangle {
                id: track
                anchors.centerIn: parent
                width: 52
                height: 28
                radius: 20
                color: root.dark ? AppTheme.alpha(AppTheme.primary, 0.30) : AppTheme.surfaceContainerHigh
                Behavior on color { ColorAnimation { duration: 200 } }
                Rectangle {
                    objectName: "profile-theme-knob"
                    width: 24
                    height: 24
                    radius: 12
                    y: 2
                    x: root.dark ? 26 : 2
                    Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] } }
                    color: root.dark ? AppTheme.primary : AppTheme.onSurfaceVariant
                    SoftShadow {
                        anchors.fill: parent
                        z: -1
                        color: Qt.rgba(0, 0, 0, 0.20)
                        radius: 12
                        blur: 4
                        offsetY: 2
                    }
                    IconGlyph {
                        anchors.centerIn: parent
                        codePoint: root.dark ? 0xe51c : 0xe518
                        size: 14
                        color: "white"
                    }
                }
                TapArea {
                    id: switchArea
                    anchors.fill: parent
                    enabled: root.hasStore
                    // A switch between the two: named after both, its state said as checked (dark).
                    label: root.texts.themeLight + " / " + root.texts.themeDark
                    Accessible.role: Accessible.CheckBox
                    Accessible.checkable: true
                    Accessible.checked: root.dark
                    onActivated: root.profile.toggleTheme()
                }
            }
            Text {
                objectName: "profile-theme-dark"
                anchors.left: track.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignLeft
                text: root.texts.themeDark
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                font.pixelSize: 14
                font.weight: root.dark ? Font.DemiBold : Font.Normal
                color: root.dark ? AppTheme.onSurface : AppTheme.onSurfaceVariant
                TapArea {
                    anchors.fill: parent
                    enabled: root.hasStore && !root.dark
                    keyboardProxy: switchArea
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onActivated: root.profile.toggleTheme()
                }
            }
        }
        Rectangle {
            id: languageBox
            objectName: "profile-language-row"
            x: themeBox.width + 12
            width: (parent.width - 12) / 2
            height: parent.height
            implicitHeight: languageRow.implicitHeight + 20
            radius: 10
            color: AppTheme.surface
            border.width: 1
            border.color: AppTheme.outlineVariant
            InkHighlight {
                radius: languageBox.radius
                pressed: languageArea.pressed
                hovered: languageArea.containsMouse
            }
            TapArea {
                id: languageArea
                anchors.fill: parent
                onActivated: root.languageTapped()
            }
            Row {
                id: languageRow
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 24
                spacing: 8
                IconGlyph { codePoint: 0xe8e2; size: 18; color: AppTheme.primary; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    id: languageLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.language
                    font.pixelSize: 14
                    color: AppTheme.onSurface
                }
                Text {
                    id: languageName
                    objectName: "profile-language-name"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, parent.width - languageLabel.implicitWidth - 18 - 18 - 3 * parent.spacing)
                    horizontalAlignment: Text.AlignRight
                    text: root.profile ? root.profile.languageName : ""
                    font.pixelSize: 13
                    color: AppTheme.onSurfaceVariant
                    // Broken only between words: while one word alone is wider than the room, the
                    // name keeps to one line and ends in an ellipsis.
                    readonly property real widestWord: {
                        let widest = 0
                        for (const word of text.split(/\s+/))
                            widest = Math.max(widest, nameMetrics.advanceWidth(word))
                        return widest
                    }
                    wrapMode: widestWord <= width ? Text.WordWrap : Text.NoWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    FontMetrics {
                        id: nameMetrics
                        font: languageName.font
                    }
                }
                IconGlyph { codePoint: Icons.expandMore; size: 18; color: AppTheme.onSurfaceVariant; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }
}
