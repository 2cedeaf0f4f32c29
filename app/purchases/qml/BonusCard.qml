pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// One bonus: kind icon, title, amount pill and status chip; available cards glow, claimed and
// locked ones fade; a signed-out card invites the user to sign up.
Rectangle {
    id: root
    property var bonus: ({})
    property var tapCallback: null
    readonly property string state_: bonus.state || "locked"
    readonly property bool signedOut: state_ === "signedOut"
    readonly property bool available: state_ === "available"
    readonly property color accent: bonus.accent === "secondary" ? AppTheme.secondary : AppTheme.primary
    readonly property real strength: available || signedOut ? 1.0 : state_ === "claimed" ? 0.7 : 0.5
    readonly property real fill: available || signedOut ? 0.15 : state_ === "claimed" ? 0.08 : 0.06
    readonly property real edge: available || signedOut ? 0.5 : state_ === "claimed" ? 0.3 : 0.2
    readonly property int kindGlyph: state_ === "claimed" ? 0xe5ca
                                     : bonus.kind === "welcome" ? 0xeb4c
                                     : bonus.kind === "refer" ? 0xe7f0
                                     : bonus.kind === "share" ? 0xe80d : 0xe545
    readonly property int chipGlyph: signedOut ? (bonus.kind === "welcome" || bonus.kind === "refer" ? 0xe65f : 0xe80d)
                                     : available ? (bonus.kind === "share" ? 0xe80d : 0xe8f6)
                                     : state_ === "claimed" ? 0xe5ca : 0xe897

    objectName: "shop-bonus-" + (bonus.name || "")
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: AppTheme.alpha(accent, fill)
    border.width: 1
    border.color: AppTheme.alpha(accent, edge)
    Behavior on color { ColorAnimation { duration: 200 } }

    InkHighlight {
        radius: root.radius
        visible: root.available || root.signedOut
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    TapArea {
        id: tapArea
        anchors.fill: parent
        enabled: root.available || root.signedOut
        hoverEnabled: enabled
        ringRadius: root.radius
        onActivated: {
            const callback = root.tapCallback
            if (typeof callback === "function")
                callback()
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12
        Item {
            width: parent.width
            height: 48
            Rectangle {
                id: kindCircle
                width: 48
                height: 48
                radius: 24
                color: AppTheme.alpha(root.accent, 0.2)
                border.width: root.available || root.signedOut ? 2 : 0
                border.color: AppTheme.alpha(root.accent, 0.35)
                IconGlyph {
                    anchors.centerIn: parent
                    codePoint: root.kindGlyph
                    size: 24
                    color: AppTheme.alpha(root.accent, root.strength)
                }
            }
            Column {
                anchors.left: kindCircle.right
                anchors.leftMargin: 12
                anchors.right: chip.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    objectName: "bonus-card-title"
                    width: parent.width
                    text: root.bonus.title || ""
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    color: AppTheme.alpha(AppTheme.onSurface, root.strength)
                }
                Rectangle {
                    width: amountText.implicitWidth + 16
                    height: amountText.implicitHeight + 6
                    radius: height / 2
                    color: AppTheme.alpha(root.accent, 0.15)
                    Text {
                        id: amountText
                        objectName: "bonus-card-amount"
                        anchors.centerIn: parent
                        text: root.bonus.amount || ""
                        font.pixelSize: 12
                        font.weight: Font.Bold
                        color: AppTheme.alpha(root.accent, root.strength)
                    }
                }
            }
            Row {
                id: chip
                anchors.right: arrow.visible ? arrow.left : parent.right
                anchors.rightMargin: arrow.visible ? 8 : 0
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                IconGlyph {
                    codePoint: root.chipGlyph
                    size: 14
                    color: AppTheme.alpha(root.accent, root.strength)
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "bonus-card-chip"
                    text: root.bonus.chip || ""
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: AppTheme.alpha(root.accent, root.strength)
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            IconGlyph {
                id: arrow
                visible: root.available
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                codePoint: root.bonus.kind === "share" ? 0xe80d : 0xe5c8
                size: 18
                color: root.accent
            }
        }
        Text {
            visible: root.signedOut
            width: parent.width
            text: root.bonus.description || ""
            font.pixelSize: 13
            wrapMode: Text.Wrap
            color: AppTheme.alpha(AppTheme.onSurface, 0.7)
        }
        Rectangle {
            visible: root.signedOut
            width: parent.width
            height: 40
            radius: 10
            color: AppTheme.alpha(root.accent, 0.12)
            Row {
                anchors.centerIn: parent
                spacing: 8
                IconGlyph {
                    codePoint: root.bonus.kind === "share" ? 0xe80d : 0xe5c8
                    size: 16
                    color: root.accent
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: root.bonus.claimText || ""
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: root.accent
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
