import QtQuick
import Tarnvale

// The app's logo: the bundled artwork when the module carries it, else the drawn mark.
Item {
    id: root
    property real size: 48
    readonly property bool hasArtwork: Kit.moduleResourceExists("assets/logo.png")
    width: size
    height: size

    Image {
        anchors.fill: parent
        visible: root.hasArtwork
        source: root.hasArtwork ? "qrc:/qt/qml/Tarnvale/assets/logo.png" : ""
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
    Rectangle {
        anchors.fill: parent
        visible: !root.hasArtwork
        radius: root.size * 0.28
        gradient: Gradient {
            GradientStop { position: 0; color: "#16BFD8" }
            GradientStop { position: 1; color: "#07527A" }
        }
        IconGlyph {
            anchors.centerIn: parent
            codePoint: 0xe9e0 // shield
            size: root.size * 0.6
            color: "#FFFFFF"
        }
    }
}
