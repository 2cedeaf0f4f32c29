pragma ComponentBehavior: Bound

import QtQuick
import Tarnvale

// The picture of a connection state: the flat backdrop and the state's pose, switched with a
// springy cross-fade.
Item {
    id: scene
    property string visualState: "disconnected"
    property bool circular: false
    readonly property var sm: ScreenScale.metrics
    readonly property var poseStates: ["disconnected", "connecting", "connected", "disconnecting"]
    clip: true

    ConnectButtonState { id: sizes }

    ConnectionSceneBackgroundPainter {
        objectName: "connection-shared-scene"
        anchors.fill: parent
        dark: AppTheme.isDark
        circular: scene.circular
    }

    Item {
        id: poseBox
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 7
        anchors.bottomMargin: 30

        Repeater {
            model: scene.poseStates
            delegate: Item {
                id: pose
                required property string modelData
                readonly property bool current: modelData === scene.visualState
                // Vector pictures, one set per theme, drawn at the size the box needs.
                readonly property string asset: "assets/tarnvale/pose_" + modelData
                                                + (AppTheme.isDark ? "_dark" : "") + ".svg"
                readonly property bool hasImage: Kit.moduleResourceExists(asset)
                readonly property bool showsPicture: image.visible
                property real shown: current ? 1 : 0
                objectName: current ? "connection-pose-" + modelData : ""
                anchors.fill: parent
                visible: shown > 0.001
                opacity: Math.max(0, Math.min(1, shown))
                scale: 0.94 + 0.06 * shown
                Behavior on shown {
                    NumberAnimation {
                        duration: pose.current ? 480 : 340
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: pose.current ? [0.175, 0.885, 0.32, 1.275, 1, 1]
                                                         : [0.55, 0.055, 0.675, 0.19, 1, 1]
                    }
                }
                ConnectionPosePicture {
                    id: image
                    anchors.fill: parent
                    visible: pose.hasImage && ready
                    // Only the poses on screen are decoded.
                    source: pose.hasImage && pose.visible ? "qrc:/qt/qml/Tarnvale/" + pose.asset : ""
                    decodeWidth: Math.max(0, sizes.decodeWidth(width, height, Screen.devicePixelRatio,
                                                               pose.modelData))
                }
                ConnectionPoseFallback {
                    anchors.fill: parent
                    visible: !image.visible
                    visualState: pose.modelData
                }
            }
        }
    }
}
