import QtQuick
import Tarnvale

// One notice: bell box, title with the unread badge, the whole text and the time it was sent.
Rectangle {
    id: card
    required property string noticeId
    required property string title
    required property string content
    required property bool isRead
    required property string meta
    readonly property bool unread: !isRead
    readonly property var texts: Localization.texts
    readonly property var sm: ScreenScale.metrics
    signal tapped()

    objectName: "notice-card-" + noticeId
    implicitHeight: body.implicitHeight + 2 * sm.size(16)
    radius: 16
    clip: true
    color: AppTheme.alpha(AppTheme.surface, unread ? 0.92 : 0.70)
    border.width: 1
    border.color: unread ? AppTheme.alpha(AppTheme.primary, 0.28) : AppTheme.alpha(AppTheme.onSurface, 0.12)

    InkHighlight {
        radius: card.radius
        pressed: area.pressed
        hovered: area.containsMouse
    }
    TapArea {
        id: area
        anchors.fill: parent
        onActivated: card.tapped()
    }

    Row {
        id: body
        x: card.sm.size(16)
        y: card.sm.size(16)
        width: card.width - 2 * x
        spacing: card.sm.size(14)
        Rectangle {
            width: card.sm.size(40)
            height: width
            radius: 12
            color: AppTheme.alpha(AppTheme.primary, card.unread ? 0.16 : 0.08)
            IconGlyph {
                anchors.centerIn: parent
                codePoint: card.unread ? 0xe7f4 : 0xe7f5
                size: card.sm.size(20)
                color: AppTheme.alpha(AppTheme.primary, card.unread ? 1.0 : 0.7)
            }
        }
        Column {
            width: body.width - card.sm.size(40) - body.spacing
            spacing: 6
            Row {
                width: parent.width
                spacing: 8
                Text {
                    width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + parent.spacing : 0))
                    text: card.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: card.sm.fontSize(16)
                    font.weight: card.unread ? 800 : 600
                    color: AppTheme.onSurface
                }
                Rectangle {
                    id: badge
                    objectName: "notice-unread-" + card.noticeId
                    visible: card.unread
                    width: badgeText.implicitWidth + 16
                    height: badgeText.implicitHeight + 6
                    radius: height / 2
                    color: AppTheme.alpha(AppTheme.primary, 0.12)
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: card.texts.unread
                        font.pixelSize: card.sm.fontSize(11)
                        font.weight: Font.Bold
                        color: AppTheme.primary
                    }
                }
            }
            Text {
                width: parent.width
                text: card.content
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.45
                font.pixelSize: card.sm.fontSize(14)
                color: AppTheme.alpha(AppTheme.onSurface, card.unread ? 0.78 : 0.62)
            }
            Text {
                objectName: "notice-meta-" + card.noticeId
                width: parent.width
                text: card.meta
                textFormat: Text.PlainText
                font.pixelSize: card.sm.fontSize(12)
                color: AppTheme.alpha(AppTheme.onSurface, 0.42)
            }
        }
    }
}
