import QtQuick
import Tarnvale

// The best measured latency of a set of nodes as a small pill: a spinner while waiting, a
// no-signal mark when nothing answered, a weak (red) or full (green) signal with the time.
Rectangle {
    id: root
    // "waiting", "unreachable", "slow" or "fast" (from the probe progress).
    property string kind: "waiting"
    property string text
    // Waiting long without any answer: the spinner holds still.
    property bool waitedLong: false
    readonly property var sm: ScreenScale.metrics
    readonly property color good: "#4CAF50"
    readonly property color bad: "#F44336"
    readonly property color tone: kind === "fast" ? good : (kind === "waiting" ? AppTheme.alpha(AppTheme.outline, 0.60) : bad)

    implicitWidth: row.implicitWidth + 2 * root.sm.size(8)
    implicitHeight: Math.max(row.implicitHeight, root.sm.size(16)) + 2 * root.sm.size(4)
    radius: 6
    color: AppTheme.alpha(tone, 0.10)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: root.sm.size(4)
        // Drawn through a layer: the software renderer would paint the bare shape past the
        // clip of a scrolled list.
        Item {
            objectName: "latency-spinner"
            visible: root.kind === "waiting"
            width: 12
            height: 12
            layer.enabled: visible
            anchors.verticalCenter: parent.verticalCenter
            LoadingSpinner {
                anchors.fill: parent
                size: 12
                strokeWidth: 2
                color: root.tone
                running: parent.visible && !root.waitedLong
                // Look-ups may wait many seconds without an answer: a small arc needs no more.
                stepsPerSecond: 12
            }
        }
        IconGlyph {
            objectName: "latency-icon"
            visible: root.kind !== "waiting"
            // signal_cellular_off, signal_cellular_alt_1_bar, signal_cellular_alt
            codePoint: root.kind === "unreachable" ? 0xe1d0 : (root.kind === "slow" ? 0xebdf : 0xe202)
            size: root.sm.iconSize(14)
            color: root.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "latency-text"
            visible: root.text.length > 0 && root.kind !== "waiting" && root.kind !== "unreachable"
            text: root.text
            textFormat: Text.PlainText
            font.pixelSize: root.sm.fontSize(12)
            font.weight: Font.DemiBold
            color: root.tone
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
