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
            running: root.running
        }
    }
}
