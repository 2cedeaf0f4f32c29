pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The shop's sections top to bottom, 16 apart: membership (at most 540 wide), plans, bonuses.
Column {
    id: root
    property Component membership: null
    property Component plans: null
    property Component bonuses: null
    spacing: 16

    Loader {
        objectName: "shop-membership-slot"
        width: Math.min(540, root.width)
        sourceComponent: root.membership
    }
    Loader {
        width: root.width
        sourceComponent: root.plans
    }
    Loader {
        width: root.width
        sourceComponent: root.bonuses
    }
}
