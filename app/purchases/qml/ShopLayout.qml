pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The shop's sections top to bottom, 16 apart: membership (at most 540 wide), plans, bonuses.
// Each is an item of the shop's own file, placed here at the slot's width.
Column {
    id: root
    property Item membership: null
    property Item plans: null
    property Item bonuses: null
    spacing: 16

    ItemSlot {
        objectName: "shop-membership-slot"
        // At the start edge: the right one in a mirrored window.
        x: LayoutMirroring.enabled ? root.width - width : 0
        width: Math.min(540, root.width)
        height: implicitHeight
        view: root.membership
    }
    ItemSlot {
        width: root.width
        height: implicitHeight
        view: root.plans
    }
    ItemSlot {
        width: root.width
        height: implicitHeight
        view: root.bonuses
    }
}
