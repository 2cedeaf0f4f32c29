import QtQuick
import Tarnvale

// A titled card: header row with optional icon, a divider, then the children in a column.
Rectangle {
    id: root
    property string title
    property int icon: 0
    default property alias children_: column.data
    readonly property var sm: ScreenScale.metrics

    color: AppTheme.surface
    radius: sm.size(16)
    border.width: 1
    border.color: AppTheme.alpha(AppTheme.outline, 0.10)
    implicitWidth: 320
    implicitHeight: header.height + 1 + column.implicitHeight + 2 * bodyPad.top
    readonly property var headerPad: sm.onlyInsets(16, 16, 16, 12)
    readonly property var bodyPad: sm.allInsets(16)

    Item {
        id: header
        width: parent.width
        height: root.headerPad.top + Math.max(titleText.implicitHeight, iconGlyph.visible ? iconGlyph.height : 0) + root.headerPad.bottom
        Row {
            x: root.headerPad.left
            y: root.headerPad.top
            // The full width, so a mirrored row starts at the right edge.
            width: parent.width - root.headerPad.left - root.headerPad.right
            spacing: iconGlyph.visible ? root.sm.size(8) : 0
            IconGlyph {
                id: iconGlyph
                visible: root.icon !== 0
                codePoint: root.icon
                size: root.sm.iconSize(18)
                color: AppTheme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: titleText
                text: root.title
                font.pixelSize: root.sm.fontSize(16)
                font.weight: Font.DemiBold
                color: AppTheme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Rectangle {
        id: divider
        y: header.height
        width: parent.width
        height: 1
        color: AppTheme.alpha(AppTheme.outline, 0.10)
    }
    Column {
        id: column
        x: root.bodyPad.left
        y: header.height + 1 + root.bodyPad.top
        width: parent.width - root.bodyPad.left - root.bodyPad.right
    }
}
