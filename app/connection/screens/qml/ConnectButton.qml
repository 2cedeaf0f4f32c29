import QtQuick
import QtQuick.Shapes
import Tarnvale

// The round connect control: a gradient ring around the connection scene, the state's label in
// a pill at the bottom, a gentle pulse while the tunnel starts or stops.
Item {
    id: root
    property string status: "STOPPED"
    property bool busy: false
    property bool active: true
    property string label
    property string hint
    property var pressHandler: null
    readonly property var sm: ScreenScale.metrics
    readonly property bool dark: AppTheme.isDark
    readonly property string visualState: buttonState.visualState
    readonly property real diameter: buttonState.diameter(width > 0 ? width : -1, height > 0 ? height : -1,
                                                                 Screen.width)
    readonly property real ring: sm.size(5)
    readonly property bool bright: visualState === "connecting" || visualState === "connected"

    objectName: "connect-button"

    function press() {
        const handler = root.pressHandler
        if (root.active && typeof handler === "function")
            handler()
    }
    implicitWidth: 350
    implicitHeight: 350

    ConnectButtonState {
        id: buttonState
        status: root.status
        busy: root.busy
    }

    Item {
        id: disc
        objectName: "connect-button-disc"
        width: root.diameter
        height: root.diameter
        anchors.centerIn: parent
        scale: buttonState.pulseScale
        // The tap area inside is the control a screen reader hears and presses.

        SoftShadow {
            anchors.fill: parent
            radius: width / 2
            color: AppTheme.alpha("#07527A", root.dark ? 0.42 : 0.16)
            offsetY: root.sm.size(12)
            blur: root.sm.size(30)
            spread: root.sm.size(1)
        }
        SoftShadow {
            anchors.fill: parent
            radius: width / 2
            color: AppTheme.alpha("#45DAE9", 0.18)
            blur: root.sm.size(38)
            spread: root.sm.size(3)
        }
        Shape {
            anchors.fill: parent
            antialiasing: true
            ShapePath {
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0; y1: 0
                    x2: disc.width; y2: disc.height
                    GradientStop { position: 0; color: "#BEEFF7" }
                    GradientStop { position: 0.33; color: "#45DAE9" }
                    GradientStop { position: 0.66; color: "#008CA8" }
                    GradientStop { position: 1; color: "#07527A" }
                }
                startX: disc.width / 2; startY: 0
                PathArc { x: disc.width / 2; y: disc.height; radiusX: disc.width / 2; radiusY: disc.height / 2 }
                PathArc { x: disc.width / 2; y: 0; radiusX: disc.width / 2; radiusY: disc.height / 2 }
            }
        }
        Rectangle {
            id: inner
            anchors.fill: parent
            anchors.margins: root.ring
            radius: width / 2
            // The scene's own round backdrop covers it all: a fill here would only add the
            // software renderer's picture of a circle this size.
            color: "transparent"
            antialiasing: true

            ConnectionScene {
                anchors.fill: parent
                circular: true
                visualState: root.visualState
            }

            Rectangle {
                id: pill
                objectName: "connect-button-pill"
                x: 0.17 * root.diameter - root.ring
                width: inner.width - 2 * x
                y: inner.height - height - (0.055 * root.diameter - root.ring)
                height: pillText.implicitHeight + 2 * 0.021 * root.diameter
                radius: height / 2
                // Opaque in the light theme: a see-through white let the scene's dark ground
                // show as grey patches where the pill crosses it.
                color: root.dark ? Qt.rgba(6 / 255, 31 / 255, 53 / 255, 0.88) : "#F5FAFC"
                border.width: 1
                border.color: AppTheme.alpha(root.bright ? "#008CA8" : "#07527A", 0.35)
                Behavior on color { ColorAnimation { duration: 260 } }
                Behavior on border.color { ColorAnimation { duration: 260 } }
                SoftShadow {
                    anchors.fill: parent
                    radius: parent.radius
                    color: AppTheme.alpha("#07527A", 0.10)
                    blur: 12
                }
                Text {
                    id: pillText
                    objectName: "connect-button-label"
                    property string key: root.visualState + "-" + root.label
                    x: 0.045 * root.diameter
                    width: parent.width - 2 * x
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: root.label
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: root.sm.textScaledFontSize(18, 1.1)
                    font.weight: Font.ExtraBold
                    font.letterSpacing: -0.2
                    color: root.dark ? "#FFFFFF" : "#07527A"
                    textFormat: Text.PlainText
                    onKeyChanged: fadeIn.restart()
                    NumberAnimation on opacity { id: fadeIn; from: 0; to: 1; duration: 260; running: false }
                }
            }

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: tap.pressed && root.active ? AppTheme.alpha("#45DAE9", 0.22)
                     : tap.containsMouse && root.active ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                TapArea {
                    id: tap
                    objectName: "connect-button-tap"
                    anchors.fill: parent
                    cursorShape: root.active ? Qt.PointingHandCursor : Qt.ArrowCursor
                    // Clear of the gradient ring and its glow, which share the ring's colour.
                    ringRadius: width / 2
                    ringGap: root.ring + root.sm.size(10)
                    ringStroke: 3
                    Accessible.name: root.label + ". " + root.hint
                    onActivated: root.press()
                }
            }
        }
    }
}
