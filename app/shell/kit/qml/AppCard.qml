import QtQuick
import Tarnvale

// A content card; with a tap callback the whole card reacts to taps.
Item {
    id: root
    default property alias content: body.data
    property var tapCallback: null
    property real margin: 0          // outer margin, all sides
    property real bottomMargin: margin
    readonly property var sm: ScreenScale.metrics
    readonly property bool tappable: typeof tapCallback === "function"
    signal tapped()

    implicitWidth: body.implicitWidth + 2 * pad + 2 * margin
    implicitHeight: body.childrenRect.height + 2 * pad + margin + bottomMargin
    readonly property real pad: sm.allInsets(16).left

    Rectangle {
        id: box
        anchors.fill: parent
        anchors.leftMargin: root.margin
        anchors.rightMargin: root.margin
        anchors.topMargin: root.margin
        anchors.bottomMargin: root.bottomMargin
        color: AppTheme.surface
        radius: root.sm.size(12)
        border.width: 1
        border.color: AppTheme.alpha(AppTheme.primary, 0.14)

        SoftShadow {
            anchors.fill: parent
            color: AppTheme.alpha(AppTheme.primary, 0.055)
            radius: parent.radius
            blur: 14
            offsetY: 4
        }
        InkHighlight {
            radius: parent.radius
            visible: root.tappable
            pressed: tapArea.pressed
            hovered: tapArea.containsMouse
        }
        // Beneath the content, so controls inside the card get their own clicks.
        TapArea {
            id: tapArea
            anchors.fill: parent
            enabled: root.tappable
            hoverEnabled: root.tappable
            ringRadius: parent.radius
            onActivated: {
                Kit.tapFeedback()
                root.tapped()
                const cb = root.tapCallback
                if (typeof cb === "function")
                    cb()
            }
        }
        Item {
            id: body
            x: root.pad
            y: root.pad
            width: parent.width - 2 * root.pad
            height: parent.height - 2 * root.pad
        }
    }
}
