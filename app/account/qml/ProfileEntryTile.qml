pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// One account entry of the profile: tinted icon, chevron, title and subtitle in the entry colour.
Rectangle {
    id: root
    property int icon: 0
    property string title
    property string subtitle
    property color accent: AppTheme.primary
    readonly property var sm: ScreenScale.metrics
    signal tapped()

    implicitHeight: Math.max(sm.size(74), column.implicitHeight + 2 * sm.size(11))
    radius: sm.size(14)
    color: AppTheme.alpha(AppTheme.surface, 0.94)
    border.width: 1
    border.color: AppTheme.alpha(accent, 0.18)
    Behavior on border.color { ColorAnimation { duration: 200 } }

    SoftShadow {
        anchors.fill: parent
        color: AppTheme.alpha(root.accent, 0.045)
        radius: parent.radius
        blur: 10
        offsetY: 3
    }
    InkHighlight {
        radius: root.radius
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    TapArea {
        id: tapArea
        anchors.fill: parent
        onActivated: root.tapped()
    }
    Column {
        id: column
        x: root.sm.size(11)
        y: root.sm.size(11)
        width: parent.width - 2 * root.sm.size(11)
        spacing: 0
        Item {
            width: parent.width
            height: root.sm.size(26)
            Rectangle {
                anchors.left: parent.left
                width: root.sm.size(26)
                height: width
                radius: root.sm.size(10)
                color: AppTheme.alpha(root.accent, 0.10)
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: root.icon
                    size: root.sm.iconSize(17)
                    color: root.accent
                }
            }
            IconGlyph {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                codePoint: Icons.chevronRight
                size: root.sm.iconSize(14)
                color: AppTheme.alpha(AppTheme.onSurface, 0.30)
            }
        }
        Item { width: 1; height: root.sm.size(8) }
        Text {
            width: parent.width
            text: root.title
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: root.sm.textScaledFontSize(11, 1.15)
            font.weight: Font.Bold
            color: AppTheme.alpha(AppTheme.onSurface, 0.78)
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Item { width: 1; height: root.sm.size(2) }
        Text {
            objectName: root.objectName + "-subtitle"
            width: parent.width
            text: root.subtitle
            horizontalAlignment: Text.AlignLeft
            textFormat: Text.PlainText
            font.pixelSize: root.sm.textScaledFontSize(10, 1.1)
            font.weight: Font.DemiBold
            color: AppTheme.alpha(root.accent, 0.90)
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
