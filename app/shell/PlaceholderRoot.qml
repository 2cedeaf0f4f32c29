import QtQuick

// Shown until the real root view takes over.
Rectangle {
    objectName: "placeholder-root"
    color: "#F5F7FA"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tarnvale"
            font.pixelSize: 40
            font.weight: Font.Bold
            color: "#1A237E"
        }
        Text {
            objectName: "placeholder-status"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Starting…"
            font.pixelSize: 18
            color: "#546E7A"
        }
    }
}
