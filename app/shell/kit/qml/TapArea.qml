import QtQuick
import Tarnvale

// The tappable area of a control: a mouse click, or Enter, Return or Space while it holds the
// keyboard focus, emits `activated`. It is on Tab's path while enabled and shows the focus ring
// when the keyboard brought the focus to it (a click does not move the focus).
MouseArea {
    id: area
    // The ring follows the corners of the control it fills, unless told otherwise.
    property real ringRadius: radiusOf(parent)
    function radiusOf(item) {
        return item && typeof item.radius === "number" ? item.radius : 0
    }
    property real ringGap: 3
    property real ringStroke: 2
    // A mouse shortcut to the action of another control, which takes the keyboard for both (a
    // switch's label): off Tab's path, so Tab does not stop twice for one action.
    property Item keyboardProxy: null
    // The mouse acts by a long press only (a poster saved as an image); the keys act at once.
    property bool holdOnly: false
    // Areas of one group of choices (a list, a row of stars) step by arrow keys: "vertical" by
    // Up and Down, "horizontal" by Left and Right in the reading direction. Tab still leaves it.
    property string arrowKeys: ""
    property string arrowGroup: ""
    // The current choice of a sheet of choices: it takes the focus once as it shows, so the arrow
    // keys step on from it.
    property bool current: false
    signal activated()

    // The neighbour of the group in the focus chain, or null at its ends.
    function arrowNeighbour(forward) {
        const next = area.nextItemInFocusChain(forward) as TapArea
        return next && next !== area && next.arrowGroup === area.arrowGroup && next.arrowKeys === area.arrowKeys ? next : null
    }
    function arrowStep(key) {
        if (area.arrowGroup.length === 0)
            return false
        // Home and End go to the group's first and last choice, which scroll into view.
        if (key === Qt.Key_Home || key === Qt.Key_End) {
            let end = area
            for (let next = end.arrowNeighbour(key === Qt.Key_End); next && next !== area; next = next.arrowNeighbour(key === Qt.Key_End))
                end = next
            // At that end already, maybe scrolled away from: taken again, it scrolls into view.
            if (end === area)
                area.focus = false
            end.forceActiveFocus(Qt.TabFocusReason)
            return true
        }
        let forward
        if (area.arrowKeys === "vertical" && (key === Qt.Key_Down || key === Qt.Key_Up))
            forward = key === Qt.Key_Down
        else if (area.arrowKeys === "horizontal" && (key === Qt.Key_Right || key === Qt.Key_Left))
            forward = (key === Qt.Key_Right) !== area.LayoutMirroring.enabled
        else
            return false
        const next = area.arrowNeighbour(forward)
        if (next)
            next.forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    hoverEnabled: true
    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    activeFocusOnTab: enabled && keyboardProxy === null
    // What a screen reader says for it; empty: the texts the control shows, in reading order
    // (worked out only while one listens).
    property string label: ""
    function shownText(item) {
        let parts = []
        for (let i = 0; i < item.children.length; ++i) {
            const c = item.children[i]
            if (c === area || !c.visible || c.opacity === 0 || c.codePoint !== undefined)
                continue
            if (c.truncated !== undefined && c.lineCount !== undefined) {
                if (c.text.trim().length > 0)
                    parts.push(c.text.trim())
                continue
            }
            const inner = shownText(c)
            if (inner.length > 0)
                parts.push(inner)
        }
        return parts.join(", ")
    }
    Accessible.name: label.length > 0 ? label : (Kit.screenReader && parent ? shownText(parent) : "")
    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.onPressAction: area.activated()
    onClicked: if (!holdOnly) area.activated()
    onPressAndHold: if (holdOnly) area.activated()
    Keys.onPressed: function (event) {
        if (area.arrowStep(event.key)) {
            event.accepted = true
            return
        }
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            area.activated()
    }

    Timer {
        property bool done: false
        interval: 0
        running: area.current && area.visible && !done
        onTriggered: {
            done = true
            area.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    FocusRing {
        shown: area.activeFocus
        targetRadius: area.ringRadius
        gap: area.ringGap
        stroke: area.ringStroke
    }
}
