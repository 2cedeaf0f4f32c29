import QtQuick
import QtQuick.Templates as T
import Tarnvale

// The theme's linear progress indicator: primary on a track of primary at 11 %. Without a
// known value (indeterminate) a segment sweeps across the track.
T.ProgressBar {
    id: control
    readonly property var sm: ScreenScale.metrics

    implicitWidth: sm.size(200)
    implicitHeight: sm.size(4)

    background: Rectangle {
        objectName: "app-progress-track"
        implicitHeight: control.sm.size(4)
        radius: height / 2
        color: AppTheme.progressTrack
    }
    contentItem: Item {
        clip: true
        Rectangle {
            objectName: "app-progress-bar"
            height: parent.height
            radius: height / 2
            color: AppTheme.primary
            width: control.indeterminate ? parent.width * 0.4 : parent.width * control.position
            x: control.indeterminate ? control.sweep * (parent.width * 1.4) - width : 0
        }
    }

    // Where the indeterminate segment is, 0 to 1 across the track.
    property real sweep
    NumberAnimation on sweep {
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: control.indeterminate && control.visible
    }
}
