import QtQuick
import Tarnvale

// The footer button of the app dialog: filled or tonal, optionally destructive.
Rectangle {
    id: root
    property string label
    property var callback: null
    property color accent: "transparent"   // transparent: the default colours
    property bool filled: true
    property bool destructive: false
    readonly property var sm: ScreenScale.metrics
    readonly property bool hasAccent: accent.a > 0
    signal clicked()

    implicitWidth: 320
    implicitHeight: sm.size(52)
    radius: sm.size(12)
    color: destructive ? (hasAccent ? accent : AppTheme.alpha(AppTheme.error, 0.10))
         : filled ? (hasAccent ? accent : AppTheme.primary)
         : (hasAccent ? accent : AppTheme.secondaryContainer)
    readonly property color labelColor: destructive ? AppTheme.error
         : filled ? AppTheme.onPrimary : AppTheme.onSecondaryContainer

    InkHighlight {
        radius: root.radius
        color: root.labelColor
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    Text {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 24)
        text: root.label
        font.pixelSize: 14
        font.weight: Font.Bold
        color: root.labelColor
        elide: Text.ElideRight
    }
    TapArea {
        id: tapArea
        anchors.fill: parent
        ringRadius: root.radius
        Accessible.name: root.label
        onActivated: {
            root.clicked()
            const cb = root.callback
            if (typeof cb === "function")
                cb()
        }
    }
}
