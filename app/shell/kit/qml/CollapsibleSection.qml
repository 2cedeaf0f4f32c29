import QtQuick
import Tarnvale

// A box with a header that toggles a content area; both looks cross over 200 ms.
Rectangle {
    id: root
    property int icon: 0
    property string title
    property bool expanded: false
    property var toggleCallback: null
    property Component content: null
    // Instead of `content`: an item declared in the caller's own file (so it may use that
    // file's ids), shown while expanded.
    property Item contentView: null
    readonly property Item shownContent: contentView !== null ? contentView : contentLoader.item as Item
    property Component trailingAction: null
    property bool tintedIcon: false
    property string iconBoxKey: ""
    readonly property var sm: ScreenScale.metrics
    readonly property var pad: sm.allInsets(16)
    signal toggled()

    color: AppTheme.surface
    radius: 14
    clip: true
    border.width: 1
    border.color: expanded ? AppTheme.alpha(AppTheme.primary, 0.30) : AppTheme.alpha(AppTheme.outline, 0.10)
    Behavior on border.color { ColorAnimation { duration: 200 } }
    implicitWidth: 320
    implicitHeight: pad.top + headerRow.height + (expanded && shownContent ? shownContent.implicitHeight + sm.size(12) : 0) + pad.bottom
    Behavior on implicitHeight { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    InkHighlight {
        radius: root.radius
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    TapArea {
        id: tapArea
        anchors.fill: parent
        ringRadius: root.radius
        ringGap: 0  // the section clips to its corners
        Accessible.name: root.title
        onActivated: {
            root.toggled()
            const cb = root.toggleCallback
            if (typeof cb === "function")
                cb()
        }
    }
    Item {
        id: headerRow
        x: root.pad.left
        y: root.pad.top
        width: parent.width - root.pad.left - root.pad.right
        height: Math.max(iconPart.height, titleText.implicitHeight, trailing.height)

        Item {
            id: iconPart
            anchors.left: parent.left  // so a mirrored window puts it at the right
            width: root.tintedIcon ? root.sm.size(34) : bareIcon.width
            height: width
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                objectName: root.iconBoxKey
                visible: root.tintedIcon
                anchors.fill: parent
                radius: root.sm.size(10)
                color: AppTheme.alpha(AppTheme.primary, 0.10)
                border.width: 1
                border.color: AppTheme.alpha(AppTheme.secondary, 0.28)
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: root.icon
                    size: root.sm.iconSize(16)
                    color: AppTheme.primary
                }
            }
            IconGlyph {
                id: bareIcon
                visible: !root.tintedIcon
                codePoint: root.icon
                size: root.sm.iconSize(15)
                color: root.expanded ? AppTheme.primary : AppTheme.alpha(AppTheme.onSurface, 0.60)
            }
        }
        Text {
            id: titleText
            anchors.left: iconPart.right
            anchors.leftMargin: root.sm.size(12)
            anchors.right: trailing.left
            anchors.rightMargin: root.sm.size(8)
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.pixelSize: 14
            font.weight: Font.Medium
            color: AppTheme.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool showAction: root.expanded && root.trailingAction !== null
            width: showAction ? actionLoader.width : chevron.width
            height: showAction ? actionLoader.height : chevron.height
            Loader {
                id: actionLoader
                objectName: "collapsible-trailing-action"
                active: trailing.showAction
                sourceComponent: root.trailingAction
            }
            IconGlyph {
                id: chevron
                objectName: "collapsible-chevron"
                visible: !trailing.showAction
                codePoint: Icons.expandMore
                size: root.sm.iconSize(15)
                color: AppTheme.alpha(AppTheme.onSurface, 0.5)
                rotation: root.expanded ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 200 } }
            }
        }
    }
    Loader {
        id: contentLoader
        objectName: "collapsible-content"
        x: root.pad.left
        y: root.pad.top + headerRow.height + root.sm.size(12)
        width: parent.width - root.pad.left - root.pad.right
        active: root.expanded
        sourceComponent: root.content
        onLoaded: item.width = Qt.binding(function() { return contentLoader.width })
    }
    ItemSlot {
        x: contentLoader.x
        y: contentLoader.y
        width: contentLoader.width
        visible: root.expanded
        view: root.contentView
    }
}
