import QtQuick
import QtQuick.Templates as T
import Tarnvale

// A vertical scroll view with the dialog body's padding.
Flickable {
    id: root
    default property alias content: inner.data
    readonly property var sm: ScreenScale.metrics
    readonly property var pad: sm.onlyInsets(24, 16, 24, 16)

    Component.onCompleted: AppScrollBehavior.apply(root, physics)
    clip: true
    contentWidth: width
    contentHeight: inner.childrenRect.height + pad.top + pad.bottom
    flickableDirection: Flickable.VerticalFlick
    // Scroll physics for this list (an EdgeDampedScrollPhysics); null: the app's behaviour.
    property QtObject physics: null
    onPhysicsChanged: AppScrollBehavior.apply(root, physics)
    T.ScrollBar.vertical: AppScrollBar {}
    // Tab to a control below the fold scrolls it in.
    RevealFocus { flickable: root }

    Item {
        id: inner
        x: root.pad.left
        y: root.pad.top
        width: root.width - root.pad.left - root.pad.right
        height: childrenRect.height
    }
}
