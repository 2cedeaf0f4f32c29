import QtQuick
import Tarnvale

// Stands in for a screen that is still to come: its class and its title.
PageScaffold {
    id: screen
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    objectName: pageInfo.screenClass || "placeholder-screen"

    Column {
        objectName: "placeholder-body"
        x: screen.sm.size(32)
        y: screen.sm.size(36)
        width: screen.width - 2 * screen.sm.size(32)
        spacing: screen.sm.size(10)
        HeroTitle {
            objectName: "placeholder-title"
            width: parent.width
            title: screen.texts && screen.pageInfo.titleKey ? screen.texts[screen.pageInfo.titleKey] : ""
        }
        Text {
            width: parent.width
            text: screen.pageInfo.location || ""
            color: AppTheme.onSurfaceVariant
            font.pixelSize: screen.sm.bodyFontSize()
            textFormat: Text.PlainText
        }
    }
}
