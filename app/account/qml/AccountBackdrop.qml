import QtQuick
import Tarnvale

// The sign-in and registration page background: a diagonal three-colour gradient.
Rectangle {
    id: root
    readonly property bool dark: AppTheme.isDark
    readonly property real diagonal: Math.sqrt(width * width + height * height)
    color: dark ? "black" : "white"
    clip: true
    // A horizontal gradient turned 45 degrees runs from the top left to the bottom right.
    Rectangle {
        width: root.diagonal
        height: root.diagonal
        anchors.centerIn: parent
        rotation: 45
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.dark ? "#0B1B2B" : "#E3F6FA" }
            GradientStop { position: 0.5; color: root.dark ? "#0E2736" : "#F5FBFD" }
            GradientStop { position: 1; color: root.dark ? "#062F38" : "#D8EEF5" }
        }
    }
}
