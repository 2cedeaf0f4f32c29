import QtQuick
import Tarnvale

// Where the keyboard is: a ring in the primary colour just outside the control, with a thin
// inner line in the surface colour so it also shows against a control filled with the primary.
Rectangle {
    id: ring
    objectName: "focus-ring"
    property bool shown: false
    property real targetRadius: 0
    // How far outside its parent's edges the ring stands (negative: inside them).
    property real gap: 3
    property real stroke: 2

    anchors.fill: parent
    anchors.margins: -gap
    radius: Math.max(0, targetRadius + gap)
    visible: shown
    color: "transparent"
    border.width: stroke
    border.color: AppTheme.primary
    Rectangle {
        anchors.fill: parent
        anchors.margins: ring.stroke
        radius: Math.max(0, ring.radius - ring.stroke)
        color: "transparent"
        border.width: 1
        border.color: AppTheme.surface
    }
}
