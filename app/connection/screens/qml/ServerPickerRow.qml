import QtQuick
import Tarnvale

// One row of the server picker: a round leading badge, title over subtitle, trailing views.
Item {
    id: root
    property string title
    property string subtitle
    property bool emphasized: false
    property color badgeColor: AppTheme.primary
    default property alias badgeContent: badge.data
    property alias trailing: trailingRow.data
    readonly property var sm: ScreenScale.metrics
    signal tapped()

    // The keyboard picks too: Tab or the arrows move between rows, Enter or Space picks.
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: subtitle.length > 0 ? title + ", " + subtitle : title
    Accessible.focusable: true
    Accessible.onPressAction: root.tapped()
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()
    Keys.onDownPressed: root.stepFocus(true)
    Keys.onUpPressed: root.stepFocus(false)
    function stepFocus(forward) {
        const next = nextItemInFocusChain(forward)
        if (!next || !next.objectName.startsWith("server-picker-"))
            return
        // The focus chain wraps around; the arrows stop at the first and last rows.
        const below = next.mapToItem(root, 0, 0).y > 0
        if (below === forward)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(badge.height, texts.implicitHeight) + 2 * root.sm.size(10)

    InkHighlight {
        radius: root.sm.size(12)
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse || root.activeFocus
    }
    MouseArea {
        id: tapArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
    FocusRing {
        shown: root.activeFocus
        targetRadius: root.sm.size(12)
        gap: -2
    }
    Rectangle {
        id: badge
        anchors.left: parent.left
        anchors.leftMargin: root.sm.size(12)
        anchors.verticalCenter: parent.verticalCenter
        width: root.sm.size(40)
        height: width
        radius: width / 2
        color: root.badgeColor
    }
    Column {
        id: texts
        anchors.left: badge.right
        anchors.leftMargin: root.sm.size(16)
        anchors.right: trailingRow.left
        anchors.rightMargin: root.sm.size(8)
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.sm.size(2)
        Text {
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            font.pixelSize: root.sm.fontSize(16)
            font.weight: root.emphasized ? Font.DemiBold : Font.Normal
            color: AppTheme.onSurface
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            visible: text.length > 0
            text: root.subtitle
            textFormat: Text.PlainText
            font.pixelSize: root.sm.fontSize(13)
            color: AppTheme.alpha(AppTheme.onSurface, 0.60)
            elide: Text.ElideRight
        }
    }
    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: root.sm.size(12)
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.sm.size(8)
    }
}
