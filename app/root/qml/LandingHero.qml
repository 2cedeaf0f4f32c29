import QtQuick
import Tarnvale

// The product artwork of the start-up screen: the bundled picture when the module carries it,
// else a drawn emblem.
Item {
    id: root
    objectName: "landing-hero-image"
    property bool dark: false
    readonly property bool hasArtwork: Kit.moduleResourceExists("assets/tarnvale/pose_connected.png")

    // Sized by binding (LandingScreen.qml says why).
    Image {
        width: root.width
        height: root.height
        visible: root.hasArtwork
        source: root.hasArtwork ? "qrc:/qt/qml/Tarnvale/assets/tarnvale/pose_connected.png" : ""
        sourceSize.width: 720
        sourceSize.height: 720
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }
    Item {
        width: root.width
        height: root.height
        visible: !root.hasArtwork
        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 0.92
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(22 / 255, 191 / 255, 216 / 255, 0.35)
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 0.7
            height: width
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(22 / 255, 191 / 255, 216 / 255, root.dark ? 0.34 : 0.26) }
                GradientStop { position: 1; color: Qt.rgba(7 / 255, 82 / 255, 122 / 255, root.dark ? 0.5 : 0.32) }
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 0.46
            height: width
            radius: width * 0.3
            gradient: Gradient {
                GradientStop { position: 0; color: "#16BFD8" }
                GradientStop { position: 1; color: "#07527A" }
            }
            IconGlyph {
                anchors.centerIn: parent
                codePoint: RootIcons.shield
                size: parent.width * 0.56
                color: "#FFFFFF"
            }
        }
        Rectangle {
            x: parent.width * 0.78
            y: parent.height * 0.2
            width: parent.width * 0.07
            height: width
            radius: width / 2
            color: "#35D06F"
        }
    }
}
