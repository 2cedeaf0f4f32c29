import QtQuick
import Tarnvale

// A vertical list that builds its items on demand, clamped at its edges.
ListView {
    id: root
    property real padding: 0
    property QtObject localStore: null
    Component.onCompleted: localStore = Kit.lookupLocalStore(root)

    clip: true
    topMargin: padding
    bottomMargin: padding
    leftMargin: padding
    rightMargin: padding
    boundsBehavior: AppScrollBehavior.boundsBehavior
    boundsMovement: AppScrollBehavior.boundsMovement
}
