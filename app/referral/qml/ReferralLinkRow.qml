import QtQuick
import Tarnvale

// One invite link with its title, subtitle, copy and share controls.
Column {
    id: root
    readonly property var texts: Localization.texts
    property string link
    property string title
    property string subtitle
    readonly property var sm: ScreenScale.metrics
    signal copy()
    signal share()
    spacing: 0

    Text {
        width: root.width
        text: root.title
        wrapMode: Text.Wrap
        font.pixelSize: root.sm.fontSize(14)
        font.weight: Font.DemiBold
        color: AppTheme.alpha(AppTheme.onSurface, 0.70)
    }
    Item { width: 1; height: root.sm.size(4) }
    Text {
        width: root.width
        text: root.subtitle
        wrapMode: Text.Wrap
        font.pixelSize: root.sm.fontSize(12)
        color: AppTheme.alpha(AppTheme.onSurface, 0.55)
    }
    Item { width: 1; height: root.sm.size(12) }
    Rectangle {
        width: root.width
        height: Math.max(root.sm.size(48), linkText.height + root.sm.size(24))
        radius: 12
        color: AppTheme.alpha(AppTheme.surface, 0.7)
        border.width: 1
        border.color: AppTheme.alpha(AppTheme.primary, 0.45)
        IconGlyph {
            id: linkIcon
            anchors.left: parent.left
            anchors.leftMargin: root.sm.size(12)
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xe157
            size: root.sm.iconSize(20)
            color: AppTheme.primary
        }
        // The slot between the link icon and the copy icon follows the reading direction; the
        // link inside it always reads left to right from its left edge.
        Item {
            anchors.left: linkIcon.right
            anchors.leftMargin: root.sm.size(10)
            anchors.right: copyIcon.left
            anchors.rightMargin: root.sm.size(8)
            anchors.verticalCenter: parent.verticalCenter
            height: linkText.height
            Text {
                id: linkText
                objectName: root.objectName + "-text"
                LayoutMirroring.enabled: false
                width: parent.width
                text: root.link
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: "monospace"
                font.weight: Font.DemiBold
                font.pixelSize: root.sm.fontSize(13)
                color: AppTheme.isDark ? AppTheme.primary : "#0B5D4F"
            }
        }
        IconGlyph {
            id: copyIcon
            objectName: root.objectName + "-copy"
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: shareIcon.left
            anchors.rightMargin: root.sm.size(12)
            codePoint: 0xe14d
            size: root.sm.iconSize(20)
            color: AppTheme.primary
            TapArea {
                anchors.fill: parent
                anchors.margins: -6
                label: root.texts ? root.texts.copyLink : ""
                onActivated: root.copy()
            }
        }
        IconGlyph {
            id: shareIcon
            objectName: root.objectName + "-share"
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: root.sm.size(12)
            codePoint: 0xe80d
            size: root.sm.iconSize(20)
            color: AppTheme.primary
            TapArea {
                anchors.fill: parent
                anchors.margins: -6
                label: root.texts ? root.texts.share : ""
                onActivated: root.share()
            }
        }
    }
}
