import QtQuick
import Tarnvale

// The full-width main action; while loading it shows only a spinner and ignores taps.
Rectangle {
    id: root
    property string label
    property var callback: null
    property bool loading: false
    property int icon: 0
    property real buttonHeight: 56
    readonly property var sm: ScreenScale.metrics
    signal clicked()

    implicitWidth: 320
    implicitHeight: sm.size(buttonHeight)
    radius: sm.size(12)
    color: loading ? AppTheme.alpha(AppTheme.primary, 0.5) : AppTheme.primary

    InkHighlight {
        radius: root.radius
        color: AppTheme.onPrimary
        pressed: tapArea.pressed && !root.loading
        hovered: tapArea.containsMouse && !root.loading
    }
    LoadingSpinner {
        objectName: "primary-button-spinner"
        anchors.centerIn: parent
        visible: root.loading
        size: root.sm.size(20)
        strokeWidth: 2
        color: AppTheme.onPrimary
    }
    Row {
        objectName: "primary-button-content"
        visible: !root.loading
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 2 * root.sm.size(16))
        spacing: root.icon !== 0 ? root.sm.size(8) : 0
        IconGlyph {
            visible: root.icon !== 0
            codePoint: root.icon
            size: root.sm.iconSize(15)
            color: AppTheme.onPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.label
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppTheme.onPrimary
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    // Stays on Tab's path while loading (the focus would leave it otherwise) but ignores taps.
    TapArea {
        id: tapArea
        anchors.fill: parent
        ringRadius: root.radius
        cursorShape: root.loading ? Qt.ArrowCursor : Qt.PointingHandCursor
        Accessible.name: root.label
        onActivated: {
            if (root.loading)
                return
            Kit.selectionFeedback()
            root.clicked()
            const cb = root.callback
            if (typeof cb === "function")
                cb()
        }
    }
}
