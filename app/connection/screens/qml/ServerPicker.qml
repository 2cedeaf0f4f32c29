pragma ComponentBehavior: Bound

import QtQuick
import Tarnvale

// The server picker's body in its dialog sheet: the automatic row, a divider, then one row
// per country with its flag, name, node count and best latency.
Item {
    id: root
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property color green: "#4CAF50"
    // The keyboard starts on the current choice when the sheet opens (the automatic row when it
    // is the choice or no country row is there yet).
    onVisibleChanged: if (visible) focusCurrent()
    Component.onCompleted: focusCurrent()
    function focusCurrent() {
        for (let i = 0; i < countryRows.count; ++i) {
            const row = countryRows.itemAt(i) as ServerPickerRow
            if (row && row.emphasized && !picker.autoSelected) {
                row.forceActiveFocus()
                return
            }
        }
        smartRow.forceActiveFocus()
    }

    ServerPickerState {
        id: picker
        objectName: "server-picker-state"
    }

    ChildListView {
        objectName: "server-picker-list"
        anchors.fill: parent
        visible: picker.hasAccount
        padding: root.sm.size(12)
        spacing: root.sm.size(4)

        ServerPickerRow {
            id: smartRow
            objectName: "server-picker-smart"
            title: root.texts.smartSelection
            subtitle: root.texts.autoSelectBestServer
            emphasized: picker.autoSelected
            badgeColor: AppTheme.alpha(root.green, 0.10)
            onTapped: picker.smartTapped()
            IconGlyph {
                anchors.centerIn: parent
                codePoint: 0xe663  // auto_fix_high
                size: root.sm.iconSize(22)
                color: root.green
            }
            trailing: [
                IconGlyph {
                    objectName: "server-picker-smart-check"
                    visible: picker.autoSelected
                    codePoint: Icons.checkCircle
                    size: root.sm.iconSize(24)
                    color: root.green
                }
            ]
        }
        AppDivider {}
        Repeater {
            id: countryRows
            model: picker.rows
            delegate: ServerPickerRow {
                id: row
                required property var model
                readonly property var badge: picker.latencyRevision >= 0 ? picker.badgeOf(model.country) : ({})
                objectName: "server-picker-country-" + model.country
                title: model.name
                subtitle: model.countText
                emphasized: model.selected
                opacity: model.restricted ? 0.4 : 1
                badgeColor: AppTheme.alpha(AppTheme.primaryContainer, 0.30)
                onTapped: picker.countryTapped(model.country)
                Text {
                    anchors.centerIn: parent
                    text: row.model.flag
                    textFormat: Text.PlainText
                    font.pixelSize: root.sm.fontSize(24)
                }
                trailing: [
                    LatencyBadge {
                        objectName: "server-picker-latency-" + row.model.country
                        kind: row.badge.kind
                        text: row.badge.text
                    },
                    IconGlyph {
                        codePoint: row.model.selected ? Icons.checkCircle : 0xe836  // radio_button_unchecked
                        size: root.sm.iconSize(24)
                        color: row.model.selected ? AppTheme.primary : AppTheme.alpha(AppTheme.outline, 0.30)
                    }
                ]
            }
        }
    }
}
