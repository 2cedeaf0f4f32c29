import QtQuick
import Tarnvale

// The notice bell of a page header: unread badge, tap to the notices (or the sign-in page).
Item {
    id: root
    objectName: "notice-bell"
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property int unread: bell.unreadCount
    implicitWidth: sm.size(40)
    implicitHeight: sm.size(40)

    NoticePopupSchedulerState {
        id: bell
        objectName: "notice-bell-state"
    }

    Rectangle {
        id: button
        objectName: "notice-bell-button"
        anchors.fill: parent
        radius: width / 2
        color: AppTheme.alpha(AppTheme.surface, 0.6)
        border.width: 1
        border.color: AppTheme.alpha(AppTheme.primary, 0.35)
        // The tap area inside is the control a screen reader hears, with the unread count.
        InkHighlight {
            radius: button.radius
            pressed: area.pressed
            hovered: area.containsMouse
        }
        IconGlyph {
            anchors.centerIn: parent
            // Filled bell with unread notices, outlined without.
            codePoint: root.unread > 0 ? 0xe7f4 : 0xe7f5
            size: root.sm.iconSize(20)
            color: root.unread > 0 ? AppTheme.primary : AppTheme.alpha(AppTheme.onSurface, 0.55)
        }
        TapArea {
            id: area
            anchors.fill: parent
            ringRadius: button.radius
            Accessible.name: root.texts.noticesTitle
            Accessible.description: root.unread > 0 ? String(root.unread) : ""
            onActivated: bell.tapped()
        }
    }

    Rectangle {
        objectName: "notice-unread-badge"
        visible: root.unread > 0
        x: parent.width + 3 - width
        y: -3
        height: root.sm.size(18)
        width: Math.max(height, badgeLabel.implicitWidth + root.sm.size(10))
        radius: height / 2
        color: AppTheme.error
        border.width: 1.5
        border.color: AppTheme.pageBackground
        Text {
            id: badgeLabel
            objectName: "notice-unread-badge-text"
            anchors.centerIn: parent
            text: bell.badgeText
            font.pixelSize: root.sm.fontSize(10)
            font.weight: 800
            color: AppTheme.onError
        }
    }
}
