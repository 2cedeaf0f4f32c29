import QtQuick
import Tarnvale

// A menu row: tinted icon box, title, trailing view (a right chevron by default).
Rectangle {
    id: root
    property int icon: 0
    property string title
    property var tapCallback: null
    property Component trailing: null
    property color iconColor: AppTheme.primary
    property font titleFont: Qt.font({ pixelSize: 14 })
    property color titleColor: AppTheme.onSurface
    readonly property var sm: ScreenScale.metrics
    readonly property var pad: sm.allInsets(16)
    signal tapped()

    color: AppTheme.surface
    radius: sm.size(12)
    border.width: 1
    border.color: AppTheme.alpha(AppTheme.primary, 0.14)
    implicitWidth: 320
    implicitHeight: pad.top + Math.max(iconBox.height, titleText.implicitHeight, trailingLoader.height) + pad.bottom

    SoftShadow {
        anchors.fill: parent
        color: AppTheme.alpha(AppTheme.primary, 0.05)
        radius: parent.radius
        blur: 12
        offsetY: 3
    }
    InkHighlight {
        radius: root.radius
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    // Beneath the content, so a trailing control gets its own clicks.
    TapArea {
        id: tapArea
        anchors.fill: parent
        ringRadius: root.radius
        Accessible.name: root.title
        onActivated: {
            Kit.selectionFeedback()
            root.tapped()
            const cb = root.tapCallback
            if (typeof cb === "function")
                cb()
        }
    }
    Rectangle {
        id: iconBox
        anchors.left: parent.left
        anchors.leftMargin: root.pad.left
        anchors.verticalCenter: parent.verticalCenter
        width: root.sm.size(34)
        height: width
        radius: root.sm.size(10)
        color: AppTheme.alpha(AppTheme.primary, 0.10)
        border.width: 1
        border.color: AppTheme.alpha(AppTheme.secondary, 0.28)
        IconGlyph {
            anchors.centerIn: parent
            codePoint: root.icon
            size: root.sm.iconSize(16)
            color: root.iconColor
        }
    }
    Text {
        id: titleText
        anchors.left: iconBox.right
        anchors.leftMargin: root.sm.size(12)
        anchors.right: trailingLoader.left
        anchors.rightMargin: root.sm.size(8)
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font: root.titleFont
        color: root.titleColor
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Loader {
        id: trailingLoader
        anchors.right: parent.right
        anchors.rightMargin: root.pad.right
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: root.trailing !== null ? root.trailing : defaultChevron
    }
    Component {
        id: defaultChevron
        IconGlyph {
            objectName: "menu-entry-chevron"
            codePoint: Icons.chevronRight
            size: ScreenScale.metrics.iconSize(16)
            color: AppTheme.alpha(AppTheme.onSurface, 0.30)
        }
    }
}
