import QtQuick
import Tarnvale

// The route-mode button beside the status: an information mark whose tooltip names the mode.
Item {
    id: root
    property bool global: false
    property bool busy: false
    property string tooltip
    property var tapHandler: null
    readonly property var sm: ScreenScale.metrics

    objectName: "route-mode-control"
    implicitWidth: 28
    implicitHeight: 28

    Rectangle {
        objectName: "route-mode-info"
        anchors.fill: parent
        radius: width / 2
        color: area.containsMouse && !root.busy ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
        opacity: root.busy ? 0.4 : 1
        // The tap area inside is the control a screen reader hears; this is only its look.
        IconGlyph {
            anchors.centerIn: parent
            codePoint: Icons.infoCircle
            size: 20
            color: "#F0FBFF"
        }
        TapArea {
            id: area
            anchors.fill: parent
            enabled: !root.busy
            ringRadius: width / 2
            Accessible.name: root.tooltip
            onActivated: {
                const handler = root.tapHandler
                if (typeof handler === "function")
                    handler()
            }
        }
    }
}
