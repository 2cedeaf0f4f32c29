pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The notices of the account: unread marks, mark-all, pull to refresh, and for administrators
// the entry to the compose form.
Item {
    id: screen
    objectName: "NoticesScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    readonly property var sm: ScreenScale.metrics

    Component.onCompleted: ScreenScale.update(screen)

    NoticesScreenState {
        id: page
        objectName: "notices-state"
    }

    Text {
        objectName: "notice-service-unavailable"
        visible: !page.available
        anchors.centerIn: parent
        text: screen.texts.serviceUnavailable
        font.pixelSize: 16
        color: AppTheme.onSurface
    }

    RefreshablePage {
        id: list
        objectName: "notice-list"
        visible: page.available
        anchors.fill: parent
        refresh: function() { return page.refresh() }

        Item {
            width: list.contentWidth
            implicitHeight: Math.max(backButton.implicitHeight, hero.implicitHeight, actions.implicitHeight)
            PageBackButton {
                id: backButton
                objectName: "notice-back-button"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                onClicked: page.back()
            }
            HeroTitle {
                id: hero
                anchors.left: backButton.right
                anchors.leftMargin: 12
                anchors.right: actions.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                title: screen.texts.noticesTitle
                subtitle: screen.texts.noticesSubtitle
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                AppButton {
                    objectName: "notice-compose-button"
                    visible: page.isAdmin
                    kind: "text"
                    glyph: 0xe003
                    Accessible.name: screen.texts.newNotice
                    callback: function() { page.composeTapped() }
                }
                AppButton {
                    objectName: "notice-mark-all-read"
                    visible: page.unreadCount > 0
                    kind: "text"
                    glyph: 0xe877
                    Accessible.name: screen.texts.markAllAsRead
                    callback: function() { page.markAllTapped() }
                }
            }
        }

        Column {
            objectName: "notice-cards"
            visible: page.notices.count > 0
            width: list.contentWidth
            spacing: 12
            Repeater {
                model: page.notices
                NoticeCard {
                    width: list.contentWidth
                    onTapped: page.handleNoticeTap(noticeId)
                }
            }
        }

        Item {
            visible: page.notices.count === 0 && page.loading
            width: list.contentWidth
            height: 24 + 160
            LoadingSpinner {
                objectName: "notice-loading"
                anchors.centerIn: parent
                size: 24
                strokeWidth: 2.5
            }
        }

        Rectangle {
            objectName: "notice-empty-state"
            visible: page.notices.count === 0 && !page.loading
            width: list.contentWidth
            height: emptyColumn.implicitHeight + 2 * screen.sm.size(28)
            radius: 16
            color: AppTheme.alpha(AppTheme.primary, 0.04)
            border.width: 1
            border.color: AppTheme.alpha(AppTheme.primary, 0.12)
            Column {
                id: emptyColumn
                anchors.centerIn: parent
                width: parent.width - 2 * screen.sm.size(24)
                spacing: 10
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: screen.sm.size(56)
                    height: width
                    radius: width / 2
                    color: AppTheme.alpha(AppTheme.primary, 0.10)
                    IconGlyph {
                        anchors.centerIn: parent
                        codePoint: 0xe7f5
                        size: screen.sm.size(26)
                        color: AppTheme.primary
                    }
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.texts.noNotices
                    font.pixelSize: screen.sm.fontSize(17)
                    font.weight: Font.Bold
                    color: AppTheme.onSurface
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: screen.texts.noticesEmptyHint
                    font.pixelSize: screen.sm.fontSize(14)
                    color: AppTheme.onSurfaceVariant
                }
            }
        }
    }
}
