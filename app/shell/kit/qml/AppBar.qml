import QtQuick
import Tarnvale

// The theme's app bar: transparent, no elevation (also with content scrolled under it), the
// title centred in on-surface; a leading view (a back button) and trailing actions.
Item {
    id: root
    property string title
    property Component leading: null
    default property alias actions: actionRow.data
    readonly property var sm: ScreenScale.metrics
    readonly property real sidePadding: sm.size(8)

    implicitWidth: 360
    implicitHeight: sm.size(56)
    width: parent ? parent.width : implicitWidth

    Loader {
        id: leadingLoader
        x: root.sidePadding
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: root.leading
    }
    Text {
        objectName: "app-bar-title"
        anchors.centerIn: parent
        // Centred on the bar, kept clear of whichever side is wider.
        width: Math.max(0, root.width - 2 * Math.max(leadingLoader.width, actionRow.width) - 4 * root.sidePadding)
        horizontalAlignment: Text.AlignHCenter
        text: root.title
        font.pixelSize: root.sm.fontSize(20)
        font.weight: Font.DemiBold
        color: AppTheme.onSurface
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: root.sidePadding
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.sm.size(4)
    }
}
