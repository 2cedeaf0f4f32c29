import QtQuick
import QtQuick.Templates as T
import Tarnvale

// The theme's switch: thumb primary when on and surface when off; track primary at 50 % when
// on, outline at 26 % when off. An optional text stands to its left.
T.Switch {
    id: control
    readonly property var sm: ScreenScale.metrics
    readonly property real trackWidth: sm.size(46)
    readonly property real trackHeight: sm.size(28)

    implicitWidth: implicitContentWidth + leftPadding + rightPadding + (text.length > 0 ? spacing : 0) + trackWidth
    implicitHeight: Math.max(trackHeight, implicitContentHeight) + topPadding + bottomPadding
    padding: 0
    spacing: sm.size(12)
    font.pixelSize: sm.fontSize(14)
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    onToggled: Kit.selectionFeedback()
    // Space flips a template switch; Enter and Return do the same here.
    Keys.onReturnPressed: function (event) { control.keyToggle(event) }
    Keys.onEnterPressed: function (event) { control.keyToggle(event) }
    function keyToggle(event) {
        event.accepted = true
        if (event.isAutoRepeat || !control.enabled)
            return
        control.toggle()
        control.toggled()
        control.clicked()
    }

    indicator: Rectangle {
        objectName: "app-switch-track"
        x: control.width - width - control.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        width: control.trackWidth
        height: control.trackHeight
        radius: height / 2
        color: control.checked ? AppTheme.switchTrackOn : AppTheme.switchTrackOff
        opacity: control.enabled ? 1 : 0.38
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            objectName: "app-switch-thumb"
            readonly property real inset: control.sm.size(3)
            width: parent.height - 2 * inset
            height: width
            radius: width / 2
            y: inset
            x: control.checked ? parent.width - width - inset : inset
            color: control.checked ? AppTheme.primary : AppTheme.surface
            border.width: control.checked ? 0 : 1
            border.color: AppTheme.alpha(AppTheme.outline, 0.5)
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }
        InkHighlight {
            radius: parent.radius
            pressed: control.pressed
            hovered: control.hovered || control.visualFocus
        }
        FocusRing {
            shown: control.visualFocus
            targetRadius: parent.radius
        }
    }
    contentItem: Text {
        leftPadding: 0
        rightPadding: control.text.length > 0 ? control.indicator.width + control.spacing : 0
        text: control.text
        font: control.font
        color: control.enabled ? AppTheme.onSurface : AppTheme.alpha(AppTheme.onSurface, 0.38)
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
