import QtQuick
import QtQuick.Templates as T
import Tarnvale

// The theme's button. kind: "filled" (also "raised"), "tonal", "outlined" or "text".
T.Button {
    id: control
    property string kind: "filled"
    property int glyph: 0                // a code point of the icon font; 0: none
    property real glyphSize: 18          // its design size, scaled as an icon
    property color accent: AppTheme.primary
    property var callback: null
    // Set here rather than left to the templates, which name a control only when it is made
    // while a screen reader listens.
    Accessible.role: Accessible.Button
    Accessible.name: text
    readonly property var sm: ScreenScale.metrics
    readonly property bool solid: kind === "filled" || kind === "raised" || kind === "tonal"
    readonly property bool isText: kind === "text"
    readonly property color labelColor: !enabled ? AppTheme.alpha(AppTheme.onSurface, 0.38)
        : kind === "tonal" ? AppTheme.onSecondaryContainer
        : solid ? AppTheme.onPrimary : accent

    implicitWidth: Math.max(sm.size(AppTheme.buttonMinimumSize), implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(sm.size(AppTheme.buttonMinimumSize), implicitContentHeight + topPadding + bottomPadding)
    leftPadding: sm.size(isText ? 12 : AppTheme.buttonPaddingHorizontal)
    rightPadding: leftPadding
    topPadding: sm.size(AppTheme.buttonPaddingVertical)
    bottomPadding: topPadding
    spacing: sm.size(8)
    font.pixelSize: sm.fontSize(14)
    font.weight: AppTheme.buttonLabelWeight
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    // Space presses a template button; Enter and Return act the same way here.
    Keys.onReturnPressed: function (event) { control.keyActivate(event) }
    Keys.onEnterPressed: function (event) { control.keyActivate(event) }
    function keyActivate(event) {
        event.accepted = true
        if (!event.isAutoRepeat && control.enabled)
            control.clicked()
    }

    onClicked: {
        Kit.selectionFeedback()
        const cb = control.callback
        if (typeof cb === "function")
            cb()
    }

    // Centred in whatever width the button is given (a full-width outlined button included).
    contentItem: Item { // qmllint disable deferred-property-id
        // From the label's own width: the row's follows the width the label is given.
        implicitWidth: (glyphItem.visible ? glyphItem.width + row.spacing : 0) + row.labelRoom
        implicitHeight: row.implicitHeight
        Row {
            id: row
            // Rounded up with a pixel to spare: a label given exactly its fractional width
            // elides (Arabic).
            readonly property real labelRoom: Math.ceil(labelItem.implicitWidth) + 1
            anchors.centerIn: parent
            spacing: control.glyph !== 0 && control.text.length > 0 ? control.spacing : 0
            IconGlyph {
                id: glyphItem
                visible: control.glyph !== 0
                codePoint: control.glyph
                size: control.sm.iconSize(control.glyphSize)
                color: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: labelItem
                objectName: "app-button-label"
                width: Math.min(row.labelRoom, row.parent.width - (glyphItem.visible ? glyphItem.width + row.spacing : 0))
                text: control.text
                font: control.font
                color: control.labelColor
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    background: Rectangle {
        objectName: "app-button-background"
        radius: control.sm.size(control.isText ? AppTheme.textButtonRadius : AppTheme.buttonRadius)
        color: !control.solid ? "transparent"
             : !control.enabled ? AppTheme.alpha(AppTheme.onSurface, 0.12)
             : control.kind === "tonal" ? AppTheme.secondaryContainer : control.accent
        border.width: control.kind === "outlined" ? 1 : 0
        border.color: control.enabled ? AppTheme.outlinedButtonBorder : AppTheme.alpha(AppTheme.onSurface, 0.12)
        InkHighlight {
            radius: parent.radius
            color: control.labelColor
            pressed: control.pressed
            hovered: control.hovered || control.visualFocus
        }
        FocusRing {
            shown: control.visualFocus
            targetRadius: parent.radius
        }
    }
}
