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
    Component.onCompleted: localStore = Kit.lookupLocalStore(root)

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * padding
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: AppScrollBehavior.boundsBehavior
    boundsMovement: AppScrollBehavior.boundsMovement

    SpacedColumn {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        gap: root.spacing
    }
}
