import QtQuick
import Tarnvale

// A scrolling page with pull-down refresh; side padding 28 from 760 wide, content at most 1180.
Rectangle {
    id: root
    default property alias content: column.data
    property var refresh: null
    property real gap: 16
    readonly property real sidePadding: width >= 760 ? 28 : 16
    readonly property real contentWidth: Math.min(1180, width - 2 * sidePadding)
    readonly property alias column: column

    color: AppTheme.pageBackground

    PullToRefresh {
        anchors.fill: parent
        refresh: root.refresh
        Flickable {
            id: flick
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.implicitHeight + 16 + 24
            Component.onCompleted: AppScrollBehavior.apply(flick)
            flickableDirection: Flickable.VerticalFlick
            clip: true
            // Tab to a control below the fold scrolls it in.
            SpacedColumn {
                id: column
                objectName: "refreshable-page-column"
                x: (root.width - width) / 2
                y: 16
                width: root.contentWidth
                gap: root.gap
            }
        }
    }
}
