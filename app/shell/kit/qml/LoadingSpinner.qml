import QtQuick
import QtQuick.Shapes
import Tarnvale

// A circular progress indicator in a square of the given (unscaled) size.
Item {
    id: root
    property real size: 24
    property real strokeWidth: 2.5
    property color color: AppTheme.primary
    property bool running: visible
    // Above 0: the arc turns in that many steps a second instead of at every frame. An animation
    // of every frame keeps a display without vertical sync drawing as fast as it can.
    property int stepsPerSecond: 0

    implicitWidth: size
    implicitHeight: size

    Shape {
        id: arc
        anchors.centerIn: parent
        width: root.size
        height: root.size
        antialiasing: true
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.size / 2
                centerY: root.size / 2
                radiusX: Math.max(0, (root.size - root.strokeWidth) / 2)
                radiusY: radiusX
                startAngle: -90
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.running && root.stepsPerSecond <= 0
        }
    }
    Timer {
        interval: Math.round(1000 / Math.max(1, root.stepsPerSecond))
        repeat: true
        running: root.running && root.stepsPerSecond > 0
        onTriggered: arc.rotation = (arc.rotation + 360 / root.stepsPerSecond) % 360
    }
}
