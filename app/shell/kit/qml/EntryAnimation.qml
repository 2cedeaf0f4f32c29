import QtQuick
import Tarnvale

// The fade-and-slide entrance of a screen's content (500 ms, started when it is created).
Item {
    id: root
    default property alias content: holder.data
    property real progress: 0
    readonly property real fade: Kit.cubic(0, 0, 0.58, 1, Math.min(1, progress / 0.6))
    readonly property real slide: Kit.cubic(0.215, 0.61, 0.355, 1, Math.max(0, Math.min(1, (progress - 0.2) / 0.6)))

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        width: root.width
        height: root.height
        opacity: root.fade
        transform: Translate { y: (1 - root.slide) * 0.2 * holder.height }
    }
    NumberAnimation {
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: 500
        running: true
    }
}
