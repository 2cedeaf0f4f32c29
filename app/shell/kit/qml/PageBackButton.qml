import QtQuick
import Tarnvale

// The back arrow in a soft rounded box.
Rectangle {
    id: root
    readonly property var texts: Localization.texts
    property var callback: null
    readonly property var sm: ScreenScale.metrics
    readonly property var pad: sm.allInsets(12)
    signal clicked()

    function activate() {
        Kit.tapFeedback()
        root.clicked()
        const cb = root.callback
        if (typeof cb === "function")
            cb()
    }

    implicitWidth: arrow.width + pad.left + pad.right
    implicitHeight: arrow.height + pad.top + pad.bottom
    radius: sm.size(12)
    color: AppTheme.alpha(AppTheme.surface, 0.80)

    SoftShadow {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.10)
        radius: parent.radius
        blur: 8
        offsetY: 2
    }
    InkHighlight {
        radius: root.radius
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    IconGlyph {
        id: arrow
        anchors.centerIn: parent
        codePoint: Icons.arrowBack
        size: root.sm.iconSize(15)
        color: AppTheme.onSurface
        // Back points against the reading direction.
        transform: Scale {
            origin.x: arrow.width / 2
            xScale: root.LayoutMirroring.enabled ? -1 : 1
        }
    }
    TapArea {
        id: tapArea
        objectName: "page-back-tap"
        anchors.fill: parent
        label: root.texts ? root.texts.back : ""
        ringRadius: root.radius
        onActivated: root.activate()
    }
}
