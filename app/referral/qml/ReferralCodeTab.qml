pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The code tab: the code card with its tier badge and links, and the invitation poster.
Flickable {
    id: root
    objectName: "referral-code-tab"
    required property ReferralScreenState referral
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property real pad: sm.size(20)
    readonly property real fade: Kit.cubic(0, 0, 0.58, 1, Math.min(1, referral.entryProgress / 0.6))
    readonly property real slide: 30 * (1 - Kit.cubic(0.215, 0.61, 0.355, 1, referral.entryProgress))
    readonly property bool showPoster: referral.bonusDays > 0
    readonly property var badge: referral.tierBadge
    readonly property real posterWidth: showPoster ? Math.min(sm.size(360), (width - 2 * pad) * 0.45) : 0

    contentHeight: content.height + 2 * pad
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    Component.onCompleted: referral.shareAnchor = root

    Row {
        id: content
        x: root.pad
        y: root.pad + root.slide
        opacity: root.fade
        spacing: root.sm.size(16)

        Rectangle {
            id: codeCard
            objectName: "referral-code-card"
            width: root.width - 2 * root.pad - (root.showPoster ? root.posterWidth + content.spacing : 0)
            height: codeColumn.height + 2 * root.sm.size(24)
            radius: 16
            clip: true
            border.width: 1
            border.color: AppTheme.alpha(AppTheme.primary, 0.18)
            gradient: Gradient {
                GradientStop { position: 0; color: AppTheme.mix(AppTheme.surface, AppTheme.primary, 0.10) }
                GradientStop { position: 1; color: AppTheme.mix(AppTheme.surface, AppTheme.primary, 0.03) }
            }
            Rectangle {
                width: root.sm.size(140)
                height: width
                radius: width / 2
                x: parent.width - width * 0.65
                y: -height * 0.35
                color: AppTheme.alpha(AppTheme.primary, 0.08)
            }
            Column {
                id: codeColumn
                x: root.sm.size(24)
                y: root.sm.size(24)
                width: parent.width - 2 * x
                spacing: root.sm.size(20)
                Item {
                    width: parent.width
                    height: Math.max(codeTitleColumn.height, badge.height)
                    Column {
                        id: codeTitleColumn
                        anchors.left: parent.left
                        width: parent.width - badge.width - root.sm.size(12)
                        spacing: root.sm.size(12)
                        Text {
                            anchors.left: parent.left
                            width: Math.min(implicitWidth, parent.width)
                            text: root.texts.yourReferralCode
                            wrapMode: Text.Wrap
                            font.pixelSize: root.sm.fontSize(15)
                            font.weight: Font.DemiBold
                            color: AppTheme.alpha(AppTheme.onSurface, 0.75)
                        }
                        Rectangle {
                            objectName: "referral-code-box"
                            anchors.left: parent.left
                            // From the code's own width, rounded up: a box a fraction short elides it.
                            width: Math.min(parent.width, Math.ceil(codeText.implicitWidth) + copyCode.width + root.sm.size(40))
                            height: root.sm.size(52)
                            radius: 12
                            color: AppTheme.alpha(AppTheme.surface, 0.7)
                            border.width: 1
                            border.color: AppTheme.alpha(AppTheme.primary, 0.45)
                            Text {
                                id: codeText
                                objectName: "referral-code-text"
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.left: parent.left
                                anchors.leftMargin: root.sm.size(16)
                                width: Math.min(Math.ceil(implicitWidth), parent.width - copyCode.width - root.sm.size(40))
                                text: root.referral.code
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: "monospace"
                                font.bold: true
                                font.letterSpacing: 3
                                font.pixelSize: root.sm.fontSize(22)
                                color: AppTheme.isDark ? AppTheme.primary : "#0B5D4F"
                            }
                            IconGlyph {
                                id: copyCode
                                objectName: "referral-copy-code"
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.right: parent.right
                                anchors.rightMargin: root.sm.size(12)
                                codePoint: 0xe14d
                                size: root.sm.iconSize(20)
                                color: AppTheme.primary
                                TapArea {
                                    label: root.texts ? root.texts.copy : ""
                                    anchors.fill: parent
                                    anchors.margins: -6
                                    onActivated: root.referral.copyCode()
                                }
                            }
                        }
                    }
                    Rectangle {
                        id: badge
                        objectName: "referral-tier-badge"
                        anchors.right: parent.right
                        width: root.sm.size(80)
                        height: width
                        radius: width / 2
                        gradient: Gradient {
                            GradientStop { position: 0; color: "#2E9E7F" }
                            GradientStop { position: 1; color: "#0B5D4F" }
                        }
                        Column {
                            anchors.centerIn: parent
                            spacing: 2
                            IconGlyph {
                                anchors.horizontalCenter: parent.horizontalCenter
                                codePoint: root.badge.icon || 0
                                size: 32
                                color: "white"
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: root.badge.name || ""
                                font.pixelSize: 10
                                font.bold: true
                                color: "white"
                            }
                        }
                    }
                }
                ReferralLinkRow {
                    objectName: "referral-short-link"
                    visible: root.referral.shortLink.length > 0
                    width: parent.width
                    link: root.referral.shortLink
                    title: root.texts.blockingResistantShortLink
                    subtitle: root.texts.spareDomainLink
                    onCopy: root.referral.copyLink(link)
                    onShare: root.referral.shareInviteTextTapped(link)
                }
                ReferralLinkRow {
                    objectName: "referral-website-link"
                    visible: root.referral.codeValid
                    width: parent.width
                    link: root.referral.websiteLink
                    title: root.texts.yourReferralLink
                    subtitle: root.texts.permanentWebsiteLink
                    onCopy: root.referral.copyLink(link)
                    onShare: root.referral.shareInviteTextTapped(link)
                }
            }
        }

        Rectangle {
            id: posterPanel
            objectName: "referral-invite-panel"
            visible: root.showPoster
            width: root.posterWidth
            height: posterColumn.height + 2 * root.sm.size(24)
            radius: 16
            clip: true
            border.width: 1
            border.color: AppTheme.alpha(AppTheme.primary, 0.18)
            gradient: Gradient {
                GradientStop { position: 0; color: AppTheme.mix(AppTheme.surface, AppTheme.primary, 0.03) }
                GradientStop { position: 1; color: AppTheme.mix(AppTheme.surface, AppTheme.primary, 0.09) }
            }
            Rectangle {
                width: root.sm.size(120)
                height: width
                radius: width / 2
                x: -width * 0.35
                y: -height * 0.35
                color: AppTheme.alpha(AppTheme.primary, 0.07)
            }
            Column {
                id: posterColumn
                x: root.sm.size(24)
                y: root.sm.size(24)
                width: parent.width - 2 * x
                spacing: root.sm.size(20)
                Text {
                    anchors.left: parent.left
                    width: Math.min(implicitWidth, parent.width)
                    wrapMode: Text.Wrap
                    text: root.texts.yourReferralPoster
                    font.pixelSize: root.sm.fontSize(15)
                    font.weight: Font.DemiBold
                    color: AppTheme.alpha(AppTheme.onSurface, 0.75)
                }
                ReferralShareCard {
                    id: card
                    width: parent.width
                    code: root.referral.code
                    link: root.referral.inviteLink
                    bonusDays: root.referral.bonusDays
                    onLongPressed: root.referral.saveInviteCardTapped()
                    Component.onCompleted: root.referral.captureTarget = card.face
                }
                Rectangle {
                    objectName: "referral-share-poster"
                    width: parent.width
                    height: shareHint.height + 2 * root.sm.size(16)
                    radius: 12
                    color: AppTheme.alpha(AppTheme.primary, 0.08)
                    border.width: 1
                    border.color: AppTheme.alpha(AppTheme.primary, 0.35)
                    IconGlyph {
                        id: shareIcon
                        anchors.left: parent.left
                        anchors.leftMargin: root.sm.size(16)
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xe80d
                        size: root.sm.iconSize(20)
                        color: AppTheme.primary
                    }
                    Text {
                        id: shareHint
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: shareIcon.right
                        anchors.leftMargin: root.sm.size(12)
                        width: parent.width - shareIcon.width - root.sm.size(44)
                        text: root.texts.shareQrCodeHint
                        wrapMode: Text.Wrap
                        font.pixelSize: root.sm.fontSize(12)
                        color: AppTheme.alpha(AppTheme.onSurface, 0.60)
                    }
                    TapArea {
                        anchors.fill: parent
                        onActivated: root.referral.shareInviteCardTapped()
                    }
                }
            }
        }
    }
}
