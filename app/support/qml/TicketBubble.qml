import QtQuick
import QtQuick.Shapes
import Tarnvale

// One message of a thread: the user's on the right, support's on the left, time underneath.
Item {
    id: root
    required property bool mine
    required property string txt
    required property string timeText
    property real maxBubbleWidth: width * 0.75
    readonly property var texts: Localization.texts

    implicitHeight: box.height + 4 + time.implicitHeight

    Item {
        id: box
        anchors.right: root.mine ? parent.right : undefined
        anchors.left: root.mine ? undefined : parent.left
        width: Math.min(root.maxBubbleWidth, Math.max(label.implicitWidth, body.implicitWidth) + 28)
        height: content.implicitHeight + 24
        readonly property color color: root.mine ? AppTheme.alpha(AppTheme.primary, 0.10) : AppTheme.surface
        readonly property color borderColor: root.mine ? AppTheme.alpha(AppTheme.primary, 0.30) : AppTheme.alpha(AppTheme.outline, 0.20)
        // The lower corner on the bubble's own side is square. One outline with one fill: a
        // square patch over a rounded box doubles a translucent fill.
        readonly property bool squareRight: root.mine !== root.LayoutMirroring.enabled
        Shape {
            anchors.fill: parent
            antialiasing: true
            ShapePath {
                id: outline
                // On the pixel centres, so the 1-wide line stays sharp.
                readonly property real l: 0.5
                readonly property real t: 0.5
                readonly property real r: box.width - 0.5
                readonly property real b: box.height - 0.5
                readonly property real radius: Math.min(16, box.width / 2, box.height / 2)
                readonly property real lowerRight: box.squareRight ? 0 : radius
                readonly property real lowerLeft: box.squareRight ? radius : 0
                // Control points of a cubic quarter circle.
                readonly property real k: 0.4477
                strokeWidth: 1
                strokeColor: box.borderColor
                fillColor: box.color
                startX: l + radius
                startY: t
                PathLine { x: outline.r - outline.radius; y: outline.t }
                PathCubic {
                    x: outline.r; y: outline.t + outline.radius
                    control1X: outline.r - outline.k * outline.radius; control1Y: outline.t
                    control2X: outline.r; control2Y: outline.t + outline.k * outline.radius
                }
                PathLine { x: outline.r; y: outline.b - outline.lowerRight }
                PathCubic {
                    x: outline.r - outline.lowerRight; y: outline.b
                    control1X: outline.r; control1Y: outline.b - outline.k * outline.lowerRight
                    control2X: outline.r - outline.k * outline.lowerRight; control2Y: outline.b
                }
                PathLine { x: outline.l + outline.lowerLeft; y: outline.b }
                PathCubic {
                    x: outline.l; y: outline.b - outline.lowerLeft
                    control1X: outline.l + outline.k * outline.lowerLeft; control1Y: outline.b
                    control2X: outline.l; control2Y: outline.b - outline.k * outline.lowerLeft
                }
                PathLine { x: outline.l; y: outline.t + outline.radius }
                PathCubic {
                    x: outline.l + outline.radius; y: outline.t
                    control1X: outline.l; control1Y: outline.t + outline.k * outline.radius
                    control2X: outline.l + outline.k * outline.radius; control2Y: outline.t
                }
            }
        }
        Column {
            id: content
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 8
            Row {
                id: label
                anchors.left: parent.left
                spacing: 6
                IconGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: root.mine ? Icons.person : 0xe311
                    size: 14
                    color: root.mine ? AppTheme.primary : AppTheme.alpha(AppTheme.onSurface, 0.6)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.mine ? root.texts.you : root.texts.supportSender
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.mine ? AppTheme.primary : AppTheme.alpha(AppTheme.onSurface, 0.6)
                }
            }
            Text {
                id: body
                anchors.left: parent.left
                width: Math.min(implicitWidth, root.maxBubbleWidth - 28)
                text: root.txt
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: AppTheme.onSurface
            }
        }
    }
    Text {
        id: time
        anchors.top: box.bottom
        anchors.topMargin: 4
        anchors.right: root.mine ? parent.right : undefined
        anchors.left: root.mine ? undefined : parent.left
        text: root.timeText
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: AppTheme.alpha(AppTheme.onSurface, 0.4)
    }
}
