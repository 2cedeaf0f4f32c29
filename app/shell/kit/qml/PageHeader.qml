import QtQuick
import Tarnvale

// A page's title and subtitle with action views at the end.
Item {
    id: root
    property string title
    property string subtitle
    default property alias actions: actionRow.data

    implicitWidth: 320
    implicitHeight: Math.max(texts.implicitHeight, actionRow.implicitHeight)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: actionRow.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "page-header-title"
            visible: root.title.length > 0
            width: parent.width
            text: root.title
            wrapMode: Text.Wrap
            font.pixelSize: 22
            font.weight: Font.Bold
            color: AppTheme.onSurface
        }
        Text {
            objectName: "page-header-subtitle"
            visible: root.subtitle.length > 0
            width: parent.width
            text: root.subtitle
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: AppTheme.onSurfaceVariant
        }
    }
    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        // A row lines its items up at the top; actions of different heights (the notice bell,
        // a refresh button) share one middle line instead.
        onPositioningComplete: {
            for (let i = 0; i < children.length; ++i)
                children[i].y = (height - children[i].height) / 2
        }
    }
}
