import QtQuick

// Keeps the item that takes the keyboard focus inside `flickable`'s view: Tab or an arrow key to
// an item below (or above) the fold scrolls it in.
Item {
    id: root
    property Flickable flickable: null
    property real margin: 16
    visible: false

    function reveal(item) {
        const f = root.flickable
        if (!f || !item)
            return
        let p = item
        while (p && p !== f.contentItem)
            p = p.parent
        if (!p)
            return
        const top = item.mapToItem(f.contentItem, 0, 0).y
        const bottom = top + item.height
        const maxY = Math.max(0, f.contentHeight - f.height)
        if (top - margin < f.contentY)
            f.contentY = Math.max(0, top - margin)
        else if (bottom + margin > f.contentY + f.height)
            f.contentY = Math.min(maxY, bottom + margin - f.height)
    }

    readonly property Item focusItem: Window.activeFocusItem
    onFocusItemChanged: reveal(focusItem)
}
