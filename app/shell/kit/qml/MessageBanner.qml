import QtQuick
import Tarnvale

// The floating banner of one window, drawn from its BannerHost.
Item {
    id: root
    property BannerHost host: null
    readonly property var sm: ScreenScale.metrics
    readonly property var margins: sm.symmetricInsets(16, 8)

    anchors.fill: parent
    visible: host !== null && host.present

    Rectangle {
        id: banner
        objectName: "message-banner"
        x: root.margins.left
        width: root.width - root.margins.left - root.margins.right
        height: Math.max(root.sm.size(48), row.implicitHeight + 2 * root.sm.size(12))
        // It rises as it comes and fades where it stands as it leaves: its action still takes a
        // press then, so it must stay under the pointer.
        y: root.height - root.margins.bottom - height + (root.host && root.host.present ? 0 : height / 2)
        opacity: root.host && root.host.shown ? 1 : 0
        radius: root.sm.size(12)
        color: root.host ? root.host.background : "transparent"
        Behavior on opacity { NumberAnimation { duration: root.host ? root.host.exitMs : 250 } }
        Behavior on y { NumberAnimation { duration: root.host ? root.host.exitMs : 250; easing.type: Easing.OutCubic } }

        // The banner takes the clicks that land on it, so none reaches the page beneath.
        MouseArea {
            objectName: "message-banner-body"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
        SoftShadow {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.25)
            radius: parent.radius
            blur: 12
            offsetY: 3
        }
        Row {
            id: row
            x: root.sm.size(16)
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 2 * root.sm.size(16)
            spacing: root.sm.size(12)
            IconGlyph {
                id: glyph
                codePoint: root.host ? root.host.icon : 0
                size: root.sm.iconSize(20)
                color: root.host ? root.host.foreground : "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "message-banner-text"
                width: row.width - glyph.width - row.spacing - (actionButton.visible ? actionButton.width + root.sm.size(8) : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: root.host ? root.host.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: root.sm.bodyFontSize()
                font.weight: Font.Medium
                color: root.host ? root.host.foreground : "white"
            }
            Item {
                id: actionButton
                objectName: "message-banner-action"
                visible: root.host !== null && root.host.hasAction
                readonly property var pad: root.sm.symmetricInsets(12, 8)
                width: actionText.implicitWidth + pad.left + pad.right
                height: actionText.implicitHeight + pad.top + pad.bottom
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    id: actionText
                    anchors.centerIn: parent
                    text: root.host ? root.host.actionLabel : ""
                    font.pixelSize: root.sm.smallFontSize()
                    font.weight: Font.DemiBold
                    color: root.host ? AppTheme.alpha(root.host.foreground, 0.9) : "white"
                }
                TapArea {
                    anchors.fill: parent
                    hoverEnabled: false
                    ringRadius: root.sm.size(8)
                    onActivated: root.host.triggerAction()
                }
            }
        }
    }
}
