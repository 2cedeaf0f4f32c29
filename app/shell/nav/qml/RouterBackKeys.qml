import QtQuick
// Loaded before the Shortcut below is made: its context check then lets an open modal pop-up
// take Escape first (without it the Shortcut keeps the plain check and leaves the page).
import QtQuick.Templates as T // qmllint disable unused-imports

// Escape (and the desktop's Back keys) leave a sub-page as its back control does; an open
// modal dialog takes them first. Made by the navigator after its first frame, so the start-up
// screen does not wait for the templates' library.
Shortcut {
    // The root navigator (RouterView.qml), which makes this.
    property var navigator: null
    sequences: ["Esc", "Alt+Left", "Back"]
    enabled: navigator !== null && navigator.topPage !== null
    onActivated: {
        const back = navigator.backControl(navigator.topPage)
        if (back)
            back.activated()
    }
}
