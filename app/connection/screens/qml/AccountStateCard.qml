import QtQuick
import Tarnvale

// The account's standing on the stage, each in its own colour and sign: an active membership, an
// expired one (renew), a signed-out user (sign in) and a used-up monthly quota.
Rectangle {
    id: card
    property AccountStanding account: null
    readonly property var sm: ScreenScale.metrics
    readonly property string standing: account ? account.state : ""
    readonly property color tone: standing === "active" ? "#4CAF50"
                                : standing === "expired" ? "#FF9800"
                                : standing === "overQuota" ? "#FF6E66" : "#45DAE9"
    readonly property int glyph: standing === "active" ? 0xe86c      // check circle
                               : standing === "expired" ? 0xe924     // history
                               : standing === "overQuota" ? 0xe002   // warning
                               : 0xe7fd                            // person
    readonly property color ink: "#F0FBFF"
    readonly property bool hasAction: account !== null && account.actionLabel !== ""

    objectName: "dashboard-account-state"
    visible: standing !== ""
    implicitHeight: body.implicitHeight + 2 * sm.size(12)
    radius: 12
    color: Qt.rgba(tone.r, tone.g, tone.b, standing === "active" ? 0.08 : 0.16)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.45)

    Row {
        id: body
        x: card.sm.size(14)
        width: card.width - 2 * x
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        IconGlyph {
            anchors.verticalCenter: parent.verticalCenter
            codePoint: card.glyph
            size: 22
            color: card.tone
        }
        Column {
            width: body.width - 22 - (card.hasAction ? action.width + body.spacing : 0) - body.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "dashboard-account-title"
                visible: text !== ""
                width: parent.width
                text: card.account ? card.account.title : ""
                color: card.tone
                font.pixelSize: card.sm.fontSize(13)
                font.weight: Font.Bold
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            Text {
                objectName: "dashboard-account-text"
                width: parent.width
                text: card.account ? card.account.text : ""
                color: AppTheme.alpha(card.ink, 0.85)
                font.pixelSize: card.sm.fontSize(card.standing === "overQuota" ? 12 : 13)
                wrapMode: Text.Wrap
                maximumLineCount: 5
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
        }
        Rectangle {
            id: action
            objectName: "dashboard-account-action"
            visible: card.hasAction
            anchors.verticalCenter: parent.verticalCenter
            width: actionText.implicitWidth + 24
            height: actionText.implicitHeight + 12
            radius: height / 2
            color: actionArea.containsMouse ? Qt.lighter(card.tone, 1.1) : card.tone
            Text {
                id: actionText
                anchors.centerIn: parent
                text: card.account ? card.account.actionLabel : ""
                color: "#061F35"
                font.pixelSize: card.sm.fontSize(12)
                font.weight: Font.Bold
                textFormat: Text.PlainText
            }
            TapArea {
                id: actionArea
                anchors.fill: parent
                ringRadius: parent.radius
                Accessible.name: actionText.text
                onActivated: card.account.action()
            }
        }
    }
}
