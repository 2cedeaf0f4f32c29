import QtQuick
import Tarnvale

// The card of every app dialog sheet: handle, title row, divider, body, footer with the action.
Rectangle {
    id: root
    property string title
    property int icon: 0
    property color accent: AppTheme.primary
    property Component content: null
    property Component action: null
    // Instead of `content` and `action`: items declared in the caller's own file (so they may
    // use that file's ids), placed in the body and the footer.
    property Item contentView: null
    property Item actionView: null
    property real bottomInset: 0          // the window's bottom safe-area inset
    // A close control at the end of the title row, for sheets whose footer does not close.
    property bool closeVisible: false
    signal closeRequested()
    property real windowHeight: 800
    readonly property var sm: ScreenScale.metrics
    readonly property alias contentItem: contentLoader.item
    readonly property alias actionItem: actionLoader.item

    implicitWidth: 480
    height: windowHeight * 0.7
    color: AppTheme.pageBackground
    radius: AppTheme.dialogRadius
    // Only the top corners are round.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.radius
        color: parent.color
    }

    Rectangle {
        id: handle
        objectName: "app-dialog-handle"
        y: root.sm.size(12)
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.sm.size(40)
        height: root.sm.size(4)
        radius: height / 2
        color: AppTheme.alpha(root.accent, 0.30)
    }
    Item {
        id: titleRow
        x: root.sm.size(24)
        y: handle.y + handle.height + root.sm.size(20)
        width: parent.width - 2 * root.sm.size(24)
        height: Math.max(titleIcon.height, titleText.implicitHeight)
        IconGlyph {
            id: titleIcon
            anchors.left: parent.left
            codePoint: root.icon
            size: root.sm.iconSize(24)
            color: root.accent
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: titleText
            objectName: "app-dialog-title"
            anchors.left: titleIcon.right
            anchors.leftMargin: root.sm.size(12)
            anchors.right: closeBox.visible ? closeBox.left : parent.right
            anchors.rightMargin: closeBox.visible ? root.sm.size(8) : 0
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.pixelSize: root.sm.fontSize(22)
            font.weight: Font.Bold
            color: AppTheme.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Rectangle {
            id: closeBox
            objectName: "app-dialog-header-close"
            visible: root.closeVisible
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: root.sm.size(36)
            height: width
            radius: width / 2
            color: AppTheme.alpha(AppTheme.onSurface, closeArea.containsMouse ? 0.10 : 0.05)
            IconGlyph {
                anchors.centerIn: parent
                codePoint: Icons.close
                size: root.sm.iconSize(20)
                color: AppTheme.onSurface
            }
            TapArea {
                id: closeArea
                anchors.fill: parent
                ringRadius: width / 2
                label: Kit.dialogCloseLabel(root)
                onActivated: root.closeRequested()
            }
        }
    }
    Rectangle {
        id: divider
        y: titleRow.y + titleRow.height + root.sm.size(24)
        width: parent.width
        height: 1
        color: AppTheme.alpha(root.accent, 0.15)
    }
    Loader {
        id: contentLoader
        objectName: "app-dialog-content"
        anchors.top: divider.bottom
        anchors.bottom: footer.top
        width: parent.width
        sourceComponent: root.content
    }
    ItemSlot {
        anchors.fill: contentLoader
        fill: true
        view: root.contentView
    }
    Rectangle {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: actionLoader.height + 2 * root.sm.size(16) + root.bottomInset
        color: AppTheme.pageBackground
        Rectangle {
            width: parent.width
            height: 1
            color: AppTheme.alpha(AppTheme.outline, 0.10)
        }
        Loader {
            id: actionLoader
            objectName: "app-dialog-action"
            x: root.sm.size(16)
            y: root.sm.size(16)
            width: parent.width - 2 * root.sm.size(16)
            height: root.actionView !== null ? root.actionView.implicitHeight
                    : item ? (item as Item).implicitHeight : 0
            sourceComponent: root.action
        }
        ItemSlot {
            anchors.fill: actionLoader
            view: root.actionView
        }
    }
}
