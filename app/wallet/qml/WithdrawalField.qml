pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// A labelled input of the withdrawal form: label above, hint inside, leading icon, message under.
Column {
    id: root
    property string label
    property string hint
    property int glyph: 0
    property string errorText
    property alias text: field.text
    property alias field: field
    readonly property var sm: ScreenScale.metrics
    signal edited(string text)
    // Return or Enter in the field.
    signal accepted()
    spacing: root.sm.size(6)

    Text {
        width: root.width
        text: root.label
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: AppTheme.onSurface
        elide: Text.ElideRight
    }
    AppTextField {
        id: field
        width: root.width
        placeholderText: root.hint
        Accessible.name: root.label
        hasError: root.errorText.length > 0
        leftPadding: root.sm.size(44)
        inputMethodHints: Qt.ImhNoPredictiveText
        onTextEdited: root.edited(text)
        onAccepted: root.accepted()
        IconGlyph {
            x: root.sm.size(14)
            anchors.verticalCenter: parent.verticalCenter
            codePoint: root.glyph
            size: root.sm.iconSize(20)
            color: AppTheme.onSurfaceVariant
        }
    }
    Text {
        visible: root.errorText.length > 0
        width: root.width
        text: root.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppTheme.error
        font.pixelSize: 12
        leftPadding: root.sm.size(12)
    }
}
