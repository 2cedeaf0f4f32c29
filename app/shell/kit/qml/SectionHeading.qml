import QtQuick
import Tarnvale

// A section title with a short vertical gradient bar.
Row {
    id: root
    property string title
    readonly property var sm: ScreenScale.metrics
    spacing: sm.size(8)

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: root.sm.size(4)
        height: root.sm.size(18)
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0; color: AppTheme.secondary }
            GradientStop { position: 1; color: AppTheme.primary }
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        wrapMode: Text.Wrap
        font.pixelSize: 16
        font.weight: Font.ExtraBold
        font.letterSpacing: -0.1
        color: AppTheme.onSurface
    }
}
