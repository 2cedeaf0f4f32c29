pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The membership section: signed out, loading, no membership, or the card (expired, active,
// trial) with its time left and the renew or upgrade action.
Rectangle {
    id: root
    objectName: "shop-membership-section"
    property ShopScreenState shop: null
    property var texts: null
    readonly property string view: shop ? shop.membershipView : "signedOut"
    readonly property var card: shop ? shop.membershipCard : ({})
    readonly property string style: card.style || "expired"
    readonly property color toneColor: card.remainingTone === "error" ? AppTheme.error
                                       : card.remainingTone === "warning" ? "#FFFF9800" : AppTheme.primary
    readonly property color styleColor: view !== "card" ? AppTheme.primary
                                        : style === "expired" ? AppTheme.error
                                        : style === "trial" ? "#FF2196F3" : AppTheme.primary

    implicitHeight: body.implicitHeight + 32
    radius: 16
    color: AppTheme.surface
    border.width: view === "card" && style === "trial" ? 1.5 : 1
    border.color: AppTheme.alpha(styleColor, view === "card" ? 0.35 : 0.14)

    Column {
        id: body
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 0

        // Signed out: what a membership gives and the way to sign in.
        Column {
            objectName: "shop-membership-signed-out-state"
            visible: root.view === "signedOut"
            width: parent.width
            spacing: 14
            Row {
                width: parent.width
                spacing: 12
                IconBox { glyph: 0xe8f7; tint: AppTheme.primary }
                Column {
                    width: parent.width - 52
                    spacing: 4
                    Text {
                        width: parent.width
                        text: root.texts.membership
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: AppTheme.onSurface
                        wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width
                        text: root.texts.loginToPurchase
                        font.pixelSize: 13
                        color: AppTheme.alpha(AppTheme.onSurface, 0.58)
                        wrapMode: Text.Wrap
                    }
                }
            }
            AppButton {
                objectName: "shop-membership-sign-in"
                width: parent.width
                glyph: 0xea77
                text: root.texts.signIn
                callback: function() { root.shop.signInTapped() }
            }
        }

        Item {
            visible: root.view === "loading"
            width: parent.width
            height: 56
            LoadingSpinner { anchors.centerIn: parent }
        }

        Rectangle {
            objectName: "shop-membership-empty-state"
            visible: root.view === "empty"
            width: parent.width
            height: 48
            radius: 12
            color: AppTheme.alpha(AppTheme.primary, 0.05)
            Text {
                anchors.centerIn: parent
                text: root.texts.activateMembershipToContinue
                font.pixelSize: 14
                color: AppTheme.alpha(AppTheme.onSurface, 0.5)
            }
        }

        // Expired: the date it ended and the renew button.
        Column {
            objectName: "shop-membership-card"
            visible: root.view === "card" && root.style === "expired"
            width: parent.width
            spacing: 14
            Row {
                width: parent.width
                spacing: 12
                IconBox { glyph: 0xe615; tint: AppTheme.error }
                Column {
                    width: parent.width - 52
                    spacing: 4
                    Text {
                        objectName: "shop-membership-title"
                        width: parent.width
                        text: root.card.title || ""
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: AppTheme.onSurface
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "shop-membership-expired-on"
                        width: parent.width
                        text: root.card.dateText || ""
                        font.pixelSize: 13
                        color: AppTheme.alpha(AppTheme.onSurface, 0.5)
                    }
                }
            }
            AppButton {
                objectName: "shop-membership-renew"
                width: parent.width
                glyph: Icons.refresh
                text: root.texts.renewMembership
                callback: function() { root.shop.renewTapped() }
            }
        }

        // Active or trial: status, the share of time left, the expiry and the time left.
        Column {
            objectName: "shop-membership-active-card"
            visible: root.view === "card" && root.style !== "expired"
            width: parent.width
            spacing: 0
            Item {
                width: parent.width
                height: Math.max(titles.implicitHeight, 40)
                Column {
                    id: titles
                    width: parent.width - 52
                    spacing: 2
                    Text {
                        objectName: "shop-membership-active-title"
                        width: parent.width
                        text: root.card.title || ""
                        font.pixelSize: 17
                        font.bold: true
                        color: AppTheme.onSurface
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                    }
                    Text {
                        width: parent.width
                        text: root.card.statusLabel || ""
                        font.pixelSize: 13
                        color: AppTheme.alpha(AppTheme.onSurface, 0.6)
                    }
                }
                IconBox {
                    anchors.right: parent.right
                    glyph: root.style === "trial" ? 0xe889 : Icons.checkCircle
                    tint: root.styleColor
                }
            }
            Item { width: 1; height: 10 }
            Rectangle {
                objectName: "shop-membership-progress"
                width: parent.width
                height: 3
                radius: 1.5
                color: AppTheme.progressTrack
                Rectangle {
                    width: parent.width * (root.card.share || 0)
                    height: parent.height
                    radius: 1.5
                    color: root.styleColor
                }
            }
            Item { width: 1; height: 8 }
            Text {
                objectName: "shop-membership-valid-until"
                width: parent.width
                text: root.card.dateText || ""
                font.pixelSize: 13
                color: AppTheme.alpha(AppTheme.onSurface, 0.5)
            }
            Item { width: 1; height: 2; visible: remaining.visible }
            Text {
                id: remaining
                objectName: "shop-membership-remaining"
                visible: (root.card.remainingText || "").length > 0
                width: parent.width
                text: root.card.remainingText || ""
                font.pixelSize: 13
                font.weight: Font.Medium
                color: root.toneColor
            }
            Item { width: 1; height: 10; visible: upgrade.visible }
            Rectangle {
                id: upgrade
                objectName: "shop-membership-upgrade"
                visible: root.style === "trial"
                width: parent.width
                height: 44
                radius: 12
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#FF2196F3" }
                    GradientStop { position: 1; color: "#FF00BCD4" }
                }
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    IconGlyph { codePoint: 0xe8e5; size: 18; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: root.texts.upgradeMembership
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: "white"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                TapArea {
                    anchors.fill: parent
                    ringRadius: parent.radius
                    Accessible.name: root.texts.upgradeMembership
                    onActivated: root.shop.upgradeTapped()
                }
            }
        }
    }

    component IconBox: Rectangle {
        property int glyph: 0
        property color tint: AppTheme.primary
        width: 40
        height: 40
        radius: 10
        color: AppTheme.alpha(tint, 0.12)
        IconGlyph {
            anchors.centerIn: parent
            codePoint: parent.glyph
            size: 22
            color: parent.tint
        }
    }
}
