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
        width: sm.size(260)
        height: width
        x: root.width + sm.size(78) - width
        y: root.height + sm.size(68) - height
        opacity: root.dark ? 0.16 : 0.13
        enabled: false
        Repeater {
            model: [248, 176, 104]
            Rectangle {
                anchors.centerIn: parent
                width: sm.size(modelData)
                height: width
                radius: width / 2
                color: "transparent"
                border.width: sm.size(1.2)
                border.color: AppTheme.primary
            }
        }
        IconGlyph {
            anchors.centerIn: parent
            codePoint: Icons.shield
            size: sm.iconSize(42)
            color: AppTheme.primary
        }
    }
    Rectangle {
        enabled: false
        width: sm.size(180)
        height: width
        radius: width / 2
        x: root.width - sm.size(112) - width
        y: -sm.size(105)
        color: "transparent"
        border.width: sm.size(2)
        border.color: AppTheme.alpha(AppTheme.secondary, root.dark ? 0.07 : 0.09)
    }
    Item {
        id: bodyHolder
        anchors.fill: parent
    }
}
