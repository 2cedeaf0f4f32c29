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
    signal activated()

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
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            area.activated()
    }

    FocusRing {
        shown: area.activeFocus
        targetRadius: area.ringRadius
        gap: area.ringGap
        stroke: area.ringStroke
    }
}
