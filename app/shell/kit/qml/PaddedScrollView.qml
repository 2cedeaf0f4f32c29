import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// A vertical scroll view with the dialog body's padding.
Flickable {
    id: root
    default property alias content: inner.data
    readonly property var sm: ScreenScale.metrics
    readonly property var pad: sm.onlyInsets(24, 16, 24, 16)

    clip: true
    contentWidth: width
    contentHeight: inner.childrenRect.height + pad.top + pad.bottom
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: AppScrollBehavior.boundsBehavior
    boundsMovement: AppScrollBehavior.boundsMovement
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Item {
        id: inner
        x: root.pad.left
        y: root.pad.top
        width: root.width - root.pad.left - root.pad.right
        height: childrenRect.height
    }
}
