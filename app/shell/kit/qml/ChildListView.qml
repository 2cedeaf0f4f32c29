import QtQuick
import Tarnvale

// A vertical list of the given views, clamped at its edges.
Flickable {
    id: root
    default property alias children_: column.data
    property real padding: 0
    property real spacing: 0
    // Rebuilt with the settings of the local store above, when there is one.
    property QtObject localStore: null
    Component.onCompleted: {
        localStore = Kit.lookupLocalStore(root)
        AppScrollBehavior.apply(root, physics)
    }

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * padding
    flickableDirection: Flickable.VerticalFlick
    // Scroll physics for this list (an EdgeDampedScrollPhysics); null: the app's behaviour.
    property QtObject physics: null
    onPhysicsChanged: AppScrollBehavior.apply(root, physics)

    // A row that takes the keyboard below the fold scrolls into view.

    SpacedColumn {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        gap: root.spacing
    }
}
