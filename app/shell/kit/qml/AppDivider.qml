import QtQuick
import Tarnvale

// The theme's divider: outline at 15 %, 1 thick (unscaled). Horizontal unless `vertical`.
Rectangle {
    property bool vertical: false
    property real thickness: 1
    implicitWidth: vertical ? thickness : 0
    implicitHeight: vertical ? 0 : thickness
    width: vertical ? thickness : (parent ? parent.width : implicitWidth)
    height: vertical ? (parent ? parent.height : implicitHeight) : thickness
    color: AppTheme.divider
}
