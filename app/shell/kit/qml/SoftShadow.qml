pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// A blurred drop shadow behind a rounded box, drawn as a few widening, fading outlines (Qt 6.4
// has no blur effect without extra modules). Fill the box it belongs to; it sits behind it.
// The outlines are paths, not rounded Rectangles: the software renderer keeps a picture of every
// rounded Rectangle's corners, as large as the whole box for a round one.
Item {
    id: root
    property color color: "transparent"
    property real radius: 0
    property real blur: 8
    property real offsetX: 0
    property real offsetY: 0
    property real spread: 0

    z: -1

    component Outline: ShapePath {
        id: outline
        required property int index
        readonly property real grow: root.spread + root.blur * (index + 1) / 10
        readonly property real left: root.offsetX - grow
        readonly property real top: root.offsetY - grow
        readonly property real right: left + root.width + 2 * grow
        readonly property real bottom: top + root.height + 2 * grow
        // As a Rectangle does, the corners take at most half the shorter side.
        readonly property real r: Math.max(0, Math.min(root.radius + grow, (right - left) / 2, (bottom - top) / 2))
        strokeWidth: -1
        strokeColor: "transparent"
        fillColor: Qt.rgba(root.color.r, root.color.g, root.color.b, root.color.a / 3.2 * (1 - index / 5))
        startX: left + r
        startY: top
        PathLine { x: outline.right - outline.r; y: outline.top }
        PathArc { x: outline.right; y: outline.top + outline.r; radiusX: outline.r; radiusY: outline.r }
        PathLine { x: outline.right; y: outline.bottom - outline.r }
        PathArc { x: outline.right - outline.r; y: outline.bottom; radiusX: outline.r; radiusY: outline.r }
        PathLine { x: outline.left + outline.r; y: outline.bottom }
        PathArc { x: outline.left; y: outline.bottom - outline.r; radiusX: outline.r; radiusY: outline.r }
        PathLine { x: outline.left; y: outline.top + outline.r }
        PathArc { x: outline.left + outline.r; y: outline.top; radiusX: outline.r; radiusY: outline.r }
    }

    Shape {
        anchors.fill: parent
        antialiasing: true
        visible: root.color.a > 0 && root.width > 0 && root.height > 0
        Outline { index: 0 }
        Outline { index: 1 }
        Outline { index: 2 }
        Outline { index: 3 }
        Outline { index: 4 }
    }
}
