import QtQuick
import Tarnvale

// Stands in for a pose image that cannot be loaded: a badge for connected, a shield otherwise.
Item {
    id: root
    property string visualState: "disconnected"
    readonly property var sm: ScreenScale.metrics
    readonly property bool bright: visualState === "connecting" || visualState === "connected"

    IconGlyph {
        anchors.centerIn: parent
        codePoint: root.visualState === "connected" ? 0xef76 : 0xe9e0
        size: root.sm.iconSize(76)
        color: root.bright ? "#008CA8" : "#07527A"
    }
}
