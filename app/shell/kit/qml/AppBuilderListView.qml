import QtQuick
import Tarnvale

// A vertical list that builds its items on demand, clamped at its edges.
ListView {
    id: root
    property real padding: 0
    property QtObject localStore: null
    Component.onCompleted: {
        localStore = Kit.lookupLocalStore(root)
        AppScrollBehavior.apply(root, physics)
    }

    clip: true
    topMargin: padding
    bottomMargin: padding
    leftMargin: padding
    rightMargin: padding
    // Scroll physics for this list (an EdgeDampedScrollPhysics); null: the app's behaviour.
    property QtObject physics: null
    onPhysicsChanged: AppScrollBehavior.apply(root, physics)
}
