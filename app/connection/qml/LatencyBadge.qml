import QtQuick
import Tarnvale

// The best connect time of a probe run: a spinner while nothing answered yet, a no-signal mark
// when nothing got through, else a signal mark (red above 2 s) and the milliseconds.
Rectangle {
    id: badge
    // "pending", "unreachable", "slow" or "fast"
    property string look: "pending"
    property string text
    readonly property var sm: ScreenScale.metrics
    readonly property color tone: look === "fast" ? "#4CAF50" : look === "pending" ? AppTheme.alpha(AppTheme.outline, 0.6) : "#F44336"

    objectName: "latency-badge"
    implicitWidth: row.implicitWidth + sm.size(12)
    implicitHeight: Math.max(row.implicitHeight, sm.size(12)) + sm.size(6)
    radius: 6
    color: AppTheme.alpha(tone, 0.10)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: badge.text.length > 0 ? badge.sm.size(4) : 0
        LoadingSpinner {
            visible: badge.look === "pending" && badge.text.length === 0
            size: 12
            strokeWidth: 2
            color: badge.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        IconGlyph {
            visible: badge.look !== "pending"
            codePoint: badge.look === "unreachable" ? 0xe1d0 : badge.look === "slow" ? 0xebe4 : 0xe1c8
            size: badge.sm.iconSize(14)
            color: badge.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "latency-badge-text"
            visible: badge.text.length > 0 && badge.look !== "unreachable"
            text: badge.text
            color: badge.tone
            font.pixelSize: badge.sm.fontSize(11)
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
