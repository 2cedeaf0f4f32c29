pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Tarnvale

// The decorated page frame of the account, shop and wallet screens.
Rectangle {
    id: root
    default property alias body: bodyHolder.data
    property color backgroundColor: AppTheme.pageBackground
    readonly property var sm: ScreenScale.metrics
    readonly property bool dark: AppTheme.isDark

    color: backgroundColor
    clip: true
    Component.onCompleted: ScreenScale.update(root)

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: root.width; y2: root.height
                GradientStop { position: 0; color: AppTheme.mix(root.backgroundColor, AppTheme.primary, root.dark ? 0.11 : 0.065) }
                GradientStop { position: 0.52; color: root.backgroundColor }
                GradientStop { position: 1; color: AppTheme.mix(root.backgroundColor, AppTheme.secondary, root.dark ? 0.06 : 0.045) }
            }
            PathLine { x: root.width; y: 0 }
            PathLine { x: root.width; y: root.height }
            PathLine { x: 0; y: root.height }
            PathLine { x: 0; y: 0 }
        }
    }
    Item {
        id: emblem
        objectName: "page-scaffold-emblem"
        width: root.sm.size(260)
        height: width
        x: root.width + root.sm.size(78) - width
        y: root.height + root.sm.size(68) - height
        opacity: root.dark ? 0.16 : 0.13
        enabled: false
        Repeater {
            model: [248, 176, 104]
            Rectangle {
                required property real modelData
                anchors.centerIn: parent
                width: root.sm.size(modelData)
                height: width
                radius: width / 2
                color: "transparent"
                border.width: root.sm.size(1.2)
                border.color: AppTheme.primary
            }
        }
        IconGlyph {
            anchors.centerIn: parent
            codePoint: Icons.shield
            size: root.sm.iconSize(42)
            color: AppTheme.primary
        }
    }
    Rectangle {
        enabled: false
        width: root.sm.size(180)
        height: width
        radius: width / 2
        x: root.width - root.sm.size(112) - width
        y: -root.sm.size(105)
        color: "transparent"
        border.width: root.sm.size(2)
        border.color: AppTheme.alpha(AppTheme.secondary, root.dark ? 0.07 : 0.09)
    }
    Item {
        id: bodyHolder
        anchors.fill: parent
    }
}
