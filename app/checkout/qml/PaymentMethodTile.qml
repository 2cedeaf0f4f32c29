pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// One payment method: icon, title, description or card brands, and the selection mark.
Rectangle {
    id: tile
    property var method: ({})
    property bool selected: false
    readonly property bool active: method.enabled === true
    // The icon font's glyphs sit in the private-use area; a code point below it is a letter.
    readonly property bool letterMark: (method.icon || 0) > 0 && method.icon < 0xe000
    readonly property color iconColor: method.id === "apple" ? (AppTheme.isDark ? "white" : "black") : method.color
    signal tapped()
    objectName: "checkout-method-" + method.id
    // The whole tile, not only its tap area (whose own flag leaves the item enabled): off Tab's
    // path and announced as unavailable.
    enabled: active
    implicitHeight: row.implicitHeight + 32
    radius: 16
    color: selected ? AppTheme.alpha(AppTheme.primary, 0.08) : AppTheme.alpha(AppTheme.surfaceContainerHigh, 0.30)
    border.width: selected ? 2 : 1
    border.color: selected ? AppTheme.primary : AppTheme.alpha(AppTheme.outline, 0.12)
    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

    Row {
        id: row
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 14
        Rectangle {
            width: 48
            height: 48
            radius: 12
            color: tile.selected ? AppTheme.alpha(AppTheme.primary, 0.15) : AppTheme.alpha(tile.iconColor, 0.08)
            IconGlyph {
                anchors.centerIn: parent
                visible: !tile.letterMark
                codePoint: tile.method.icon
                size: 26
                color: tile.active ? tile.iconColor : AppTheme.alpha(AppTheme.onSurface, 0.30)
            }
            // A mark that is a letter (K, A, Z, 支) is set in the text font.
            Text {
                objectName: "checkout-method-letter-" + tile.method.id
                anchors.centerIn: parent
                visible: tile.letterMark
                text: tile.letterMark ? String.fromCodePoint(tile.method.icon) : ""
                textFormat: Text.PlainText
                font.pixelSize: 24
                font.weight: Font.Bold
                color: tile.active ? tile.iconColor : AppTheme.alpha(AppTheme.onSurface, 0.30)
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 48 - 24 - 2 * row.spacing
            spacing: 4
            // At the start edge by name: a Latin-script name ("App Store") follows a mirrored
            // window like the texts around it.
            Text {
                objectName: "checkout-method-title-" + tile.method.id
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: tile.method.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: tile.active ? AppTheme.onSurface : AppTheme.alpha(AppTheme.onSurface, 0.5)
                elide: Text.ElideRight
            }
            Text {
                objectName: "checkout-method-description-" + tile.method.id
                visible: text.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: tile.method.description
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: tile.active ? AppTheme.alpha(AppTheme.onSurface, 0.6) : AppTheme.error
            }
            Row {
                visible: tile.method.brands.length > 0
                spacing: 6
                Repeater {
                    model: tile.method.brands
                    IconGlyph {
                        required property var modelData
                        codePoint: 0xe870
                        size: 20
                        color: modelData.color
                    }
                }
            }
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            radius: 12
            color: tile.selected ? AppTheme.primary : "transparent"
            border.width: tile.selected ? 0 : 2
            border.color: AppTheme.alpha(AppTheme.outline, 0.20)
            IconGlyph {
                anchors.centerIn: parent
                visible: tile.selected
                codePoint: 0xe5ca
                size: 16
                color: AppTheme.onPrimary
            }
        }
    }
    TapArea {
        anchors.fill: parent
        enabled: tile.active
        onActivated: tile.tapped()
    }
}
