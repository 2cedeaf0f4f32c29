pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// One plan: badge row, title, duration, the price block and the buy button. The whole card and
// its button run the same action; a card with a badge is highlighted.
Rectangle {
    id: root
    property string title
    property string description
    property string actionLabel
    property string badgeText
    // The price block: an item of the caller's file, placed under the description.
    property Item priceView: null
    property var tapCallback: null
    readonly property bool highlighted: badgeText.length > 0

    implicitWidth: 240
    // The grid stretches the cards of a row to the tallest: the button stays at the bottom.
    implicitHeight: column.implicitHeight + 18 + footer.implicitHeight + 32
    radius: 16
    color: highlighted ? AppTheme.mix(AppTheme.surface, AppTheme.primary, 0.06) : AppTheme.surface
    border.width: 1
    border.color: highlighted ? AppTheme.alpha(AppTheme.primary, 0.6) : AppTheme.alpha(AppTheme.outline, 0.25)
    Behavior on color { ColorAnimation { duration: 200 } }
    Behavior on border.color { ColorAnimation { duration: 200 } }

    InkHighlight {
        radius: root.radius
        pressed: tapArea.pressed
        hovered: tapArea.containsMouse
    }
    TapArea {
        id: tapArea
        objectName: "product-card-tap"
        anchors.fill: parent
        ringRadius: root.radius
        Accessible.name: root.title
        onActivated: {
            const callback = root.tapCallback
            if (typeof callback === "function")
                callback()
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        Item {
            width: parent.width
            height: 26
            Text {
                objectName: "product-card-badge"
                visible: root.highlighted
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: root.badgeText
                font.pixelSize: 12
                font.bold: true
                color: AppTheme.primary
            }
        }
        Item {
            width: parent.width
            height: Math.max(44, titleText.implicitHeight)
            Text {
                id: titleText
                objectName: "product-card-title"
                width: parent.width
                text: root.title
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 16
                font.bold: true
                lineHeight: 1.25
                wrapMode: Text.Wrap
                color: AppTheme.onSurface
            }
        }
        Text {
            objectName: "product-card-description"
            width: parent.width
            text: root.description
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: 13
            color: AppTheme.onSurfaceVariant
        }
        Item { width: 1; height: 18 }
        ItemSlot {
            width: parent.width
            height: implicitHeight
            view: root.priceView
        }
    }

    Column {
        id: footer
        x: 16
        y: root.height - 16 - height
        width: parent.width - 32
        Rectangle { width: parent.width; height: 1; color: AppTheme.divider }
        Item { width: 1; height: 14 }
        AppButton {
            objectName: "product-card-button"
            width: parent.width
            kind: root.highlighted ? "filled" : "outlined"
            text: root.actionLabel
            // One "Purchase" per plan: the plan's name tells them apart.
            Accessible.name: root.title.length > 0 ? root.actionLabel + ", " + root.title : root.actionLabel
            font.pixelSize: 13
            font.bold: true
            callback: function() {
                const tap = root.tapCallback
                if (typeof tap === "function")
                    tap()
            }
        }
    }
}
