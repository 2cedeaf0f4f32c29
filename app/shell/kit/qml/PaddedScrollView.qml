import QtQuick
import QtQuick.Templates as T
import Tarnvale

// A vertical scroll view with the dialog body's padding (or the one it is given). Its scroll bar
// runs along the view's edge, outside the padded content.
Flickable {
    id: root
    default property alias content: inner.data
    readonly property var sm: ScreenScale.metrics
    property var pad: sm.onlyInsets(24, 16, 24, 16)

    Component.onCompleted: AppScrollBehavior.apply(root, physics)
    clip: true
    contentWidth: width
    contentHeight: inner.childrenRect.height + pad.top + pad.bottom
    flickableDirection: Flickable.VerticalFlick
    // Scroll physics for this list (an EdgeDampedScrollPhysics); null: the app's behaviour.
    property QtObject physics: null
    onPhysicsChanged: AppScrollBehavior.apply(root, physics)
    // A body of controls scrolls as Tab goes through them: they take the keyboard for the bar.
    T.ScrollBar.vertical: AppScrollBar { keyboardProxy: root.holdsControls ? inner : null }
    // A body taller than the view is also read by keyboard: Tab stops on it while it overflows,
    // and the arrow and page keys scroll it. A body of controls (a list of choices) needs no stop
    // of its own: Tab goes through them, and each scrolls into view as it takes the focus.
    readonly property bool overflows: contentHeight > height + 1
    function holdsTabStop(item) {
        for (let i = 0; i < item.children.length; ++i) {
            const c = item.children[i]
            if (c.visible && (c.activeFocusOnTab || root.holdsTabStop(c)))
                return true
        }
        return false
    }
    readonly property bool holdsControls: holdsTabStop(inner)
    activeFocusOnTab: overflows && !holdsControls
    // What a screen reader calls the region while it holds the focus; empty: the title of the
    // dialog around it, else its first text.
    property string label: ""
    function regionName() {
        for (let p = parent; p; p = p.parent)
            if (typeof p.title === "string" && p.title.length > 0)
                return p.title
        return firstText(inner)
    }
    function firstText(item) {
        for (let i = 0; i < item.children.length; ++i) {
            const c = item.children[i]
            if (!c.visible || c.codePoint !== undefined)
                continue
            if (c.truncated !== undefined && c.lineCount !== undefined && c.text.trim().length > 0)
                return c.text.trim()
            const found = firstText(c)
            if (found.length > 0)
                return found
        }
        return ""
    }
    Accessible.role: Accessible.Pane
    Accessible.name: label.length > 0 ? label : (Kit.screenReader ? regionName() : "")
    Keys.onPressed: function (event) {
        const page = root.height * 0.9
        const step = event.key === Qt.Key_Down ? 48 : event.key === Qt.Key_Up ? -48
                   : event.key === Qt.Key_PageDown ? page : event.key === Qt.Key_PageUp ? -page : 0
        if (step === 0)
            return
        event.accepted = true
        root.contentY = Math.max(0, Math.min(root.contentHeight - root.height, root.contentY + step))
    }

    Item {
        id: inner
        x: root.pad.left
        y: root.pad.top
        width: root.width - root.pad.left - root.pad.right
        height: childrenRect.height
    }
    // Over the view, wherever it is scrolled to; inside its edges, which clip.
    Item {
        x: root.contentX
        y: root.contentY
        width: root.width
        height: root.height
        FocusRing {
            shown: root.activeFocus
            gap: -3
        }
    }
}
