import QtQuick

// Forbidden: the navigation makes the root's frame by its file name. (A comment naming
// "RootFrame.qml" is no use; the kit's panel named below is allowed.)
Item {
    property var below: Qt.createComponent("qrc:/qt/qml/Tarnvale/KitPanel.qml")
    property var frame: Qt.createComponent('RootFrame.qml')
    Loader { source: "qrc:/qt/qml/Tarnvale/RootFrame.qml" }
}
