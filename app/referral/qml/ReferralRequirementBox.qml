import QtQuick
import Tarnvale

// One requirement of the next tier: label, figures and a progress bar; green once met.
Rectangle {
    id: root
    property string label
    property var requirement: ({})
    property color accent: AppTheme.primary
    property color barColor: AppTheme.primary
    readonly property bool met: requirement.met === true
    readonly property var sm: ScreenScale.metrics

    height: inner.height + 2 * sm.size(12)
    radius: 10
    color: met ? Qt.rgba(0.298, 0.686, 0.314, 0.10) : AppTheme.alpha(AppTheme.onSurface, 0.03)
    border.width: 1
    border.color: met ? "#4CAF50" : AppTheme.alpha(AppTheme.outline, 0.18)
    Column {
        id: inner
        x: root.sm.size(12)
        y: root.sm.size(12)
        width: parent.width - 2 * x
        spacing: root.sm.size(8)
        Item {
            width: parent.width
            height: figures.implicitHeight
            Row {
                anchors.left: parent.left
                spacing: root.sm.size(6)
                IconGlyph {
                    visible: root.met
                    codePoint: Icons.checkCircle
                    size: root.sm.iconSize(18)
                    color: "#4CAF50"
                }
                Text {
                    text: root.label
                    font.pixelSize: root.sm.fontSize(13)
                    color: AppTheme.onSurface
                }
            }
            Text {
                id: figures
                objectName: root.objectName + "-text"
                anchors.right: parent.right
                text: root.requirement.text || ""
                font.pixelSize: root.sm.fontSize(13)
                font.bold: true
                color: root.met ? "#4CAF50" : root.accent
            }
        }
        Rectangle {
            width: parent.width
            height: root.sm.size(6)
            radius: height / 2
            color: AppTheme.alpha(AppTheme.onSurface, 0.08)
            Rectangle {
                objectName: root.objectName + "-bar"
                width: parent.width * (root.requirement.progress || 0)
                height: parent.height
                radius: height / 2
                color: root.met ? "#4CAF50" : root.barColor
            }
        }
    }
}
