import QtQuick
import Tarnvale

// The large page title with its gradient accent bar.
Column {
    id: root
    property string title
    property string subtitle
    readonly property var sm: ScreenScale.metrics
    spacing: sm.size(6)

    Text {
        width: root.width > 0 ? root.width : implicitWidth
        text: root.title
        wrapMode: Text.Wrap
        font.pixelSize: root.sm.fontSize(28)
        font.weight: Font.ExtraBold
        font.letterSpacing: -0.45
        color: AppTheme.onSurface
    }
    Rectangle {
        width: root.sm.size(34)
        height: root.sm.size(3)
        radius: height / 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: AppTheme.secondary }
            GradientStop { position: 1; color: AppTheme.primary }
        }
    }
    Text {
        width: root.width > 0 ? root.width : implicitWidth
        text: root.subtitle
        wrapMode: Text.Wrap
        font.pixelSize: root.sm.bodyFontSize()
        color: AppTheme.alpha(AppTheme.onSurface, 0.60)
    }
}
