import QtQuick
import Tarnvale

// The ink reaction of a tappable area, kept inside the control's corner radius.
Rectangle {
    property bool pressed: false
    property bool hovered: false
    anchors.fill: parent
    color: AppTheme.onSurface
    opacity: pressed ? 0.10 : (hovered ? 0.04 : 0)
    Behavior on opacity { NumberAnimation { duration: 120 } }
}
