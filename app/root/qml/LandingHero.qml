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
    // The emblem in one picture, its glyph over the tile.
    LandingEmblemPainter {
        width: root.width
        height: root.height
        visible: !root.hasArtwork
        dark: root.dark
        // Centred in the tile's square, as anchors place it (whole pixels).
        Item {
            anchors.centerIn: parent
            width: parent.width * 0.46
            height: width
            IconGlyph {
                anchors.centerIn: parent
                codePoint: RootIcons.shield
                size: parent.width * 0.56
                color: "#FFFFFF"
            }
        }
    }
}
