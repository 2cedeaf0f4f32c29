pragma ComponentBehavior: Bound
import QtQuick

// A blurred drop shadow behind a rounded box, drawn as a few widening, fading outlines (Qt 6.4
// has no blur effect without extra modules). Fill the box it belongs to; it sits behind it.
Item {
    id: root
    property color color: "transparent"
    property real radius: 0
    property real blur: 8
    property real offsetX: 0
    property real offsetY: 0
    property real spread: 0

    z: -1
    Repeater {
        model: 5
        Rectangle {
            required property int index
            readonly property real grow: root.spread + root.blur * (index + 1) / 10
            x: root.offsetX - grow
            y: root.offsetY - grow
            width: root.width + 2 * grow
            height: root.height + 2 * grow
            radius: root.radius + grow
            color: Qt.rgba(root.color.r, root.color.g, root.color.b, root.color.a / 3.2)
            opacity: 1 - index / 5
        }
    }
}
