import QtQuick
import QtQuick.Templates as T
import Tarnvale

// The theme's scroll bar: a thin rounded handle in on-surface variant, shown while needed.
T.ScrollBar {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    padding: 2
    minimumSize: orientation === Qt.Horizontal ? height / width : width / height
    // A bar with nothing to scroll would still take the clicks on its strip.
    visible: policy === T.ScrollBar.AlwaysOn || (policy === T.ScrollBar.AsNeeded && size < 1.0)
    policy: T.ScrollBar.AsNeeded
    // Where the view's own keys do not scroll it: the controls whose focus scrolls it (a form's
    // fields), which take the keyboard for the bar.
    property Item keyboardProxy: null

    contentItem: Rectangle {
        implicitWidth: control.interactive ? 6 : 4
        implicitHeight: control.interactive ? 6 : 4
        radius: width / 2
        color: AppTheme.onSurfaceVariant
        opacity: control.size >= 1.0 ? 0 : (control.pressed ? 0.7 : (control.active ? 0.5 : 0.0))
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
}
