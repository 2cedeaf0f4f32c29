import QtQuick
import Tarnvale

// A tappable card row: tinted round icon, title over subtitle, trailing view.
AppCard {
    id: root
    property int icon: 0
    property color accent: AppTheme.primary
    property string title
    property string subtitle
    property Component trailing: null
    bottomMargin: sm.size(12)

    Item {
        width: parent.width
        implicitHeight: Math.max(circle.height, texts.implicitHeight, trailingLoader.height)
        height: implicitHeight
        Rectangle {
            id: circle
            width: root.sm.size(40)
            height: width
            radius: width / 2
            color: AppTheme.alpha(root.accent, 0.10)
            // Anchored, as its neighbours are, so a mirrored window moves it to the right.
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            IconGlyph {
                anchors.centerIn: parent
                codePoint: root.icon
                size: root.sm.iconSize(24)
                color: root.accent
            }
        }
        Column {
            id: texts
            anchors.left: circle.right
            anchors.leftMargin: root.sm.size(12)
            anchors.right: trailingLoader.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: root.sm.size(2)
            Text {
                width: parent.width
                text: root.title
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 14
                font.weight: Font.Medium
                color: AppTheme.onSurface
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: root.subtitle
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 12
                color: AppTheme.alpha(AppTheme.onSurface, 0.60)
                elide: Text.ElideRight
            }
        }
        Loader {
            id: trailingLoader
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.trailing
        }
    }
}
