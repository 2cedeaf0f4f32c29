import QtQuick
import Tarnvale

// A labelled text field with a leading icon, an optional show/hide toggle and the error line.
Column {
    id: root
    readonly property var texts: Localization.texts
    property alias text: field.text
    property string label
    property int glyph: 0
    property bool secret: false
    property bool obscured: true
    property string errorText
    property string hintText
    property alias field: field
    signal toggled()
    readonly property var sm: ScreenScale.metrics
    spacing: root.sm.size(4)

    AppTextField {
        id: field
        width: root.width
        placeholderText: root.label
        // Named by its label, whatever its placeholder shows.
        Accessible.name: root.label
        hasError: root.errorText.length > 0
        // Paddings are not mirrored with the layout: the leading icon's side is the right one in
        // a right-to-left layout.
        readonly property real leadingPadding: root.sm.size(44)
        readonly property real trailingPadding: root.secret ? root.sm.size(44) : AppTheme.textFieldPaddingHorizontal
        leftPadding: field.LayoutMirroring.enabled ? trailingPadding : leadingPadding
        rightPadding: field.LayoutMirroring.enabled ? leadingPadding : trailingPadding
        echoMode: root.secret && root.obscured ? TextInput.Password : TextInput.Normal
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        IconGlyph {
            // Anchored, not placed by x: anchors follow the layout's mirroring, the toggle's too.
            anchors.left: parent.left
            anchors.leftMargin: root.sm.size(14)
            anchors.verticalCenter: parent.verticalCenter
            codePoint: root.glyph
            size: root.sm.iconSize(20)
            color: AppTheme.onSurfaceVariant
        }
        IconGlyph {
            objectName: "toggle"
            visible: root.secret
            anchors.right: parent.right
            anchors.rightMargin: root.sm.size(14)
            anchors.verticalCenter: parent.verticalCenter
            codePoint: root.obscured ? 0xe8f4 : 0xe8f5
            size: root.sm.iconSize(20)
            color: AppTheme.onSurfaceVariant
            TapArea {
                objectName: "toggle-tap"
                label: root.texts ? (root.obscured ? root.texts.showPassword : root.texts.hidePassword) : ""
                anchors.fill: parent
                anchors.margins: -6
                ringRadius: width / 2
                ringGap: -2
                onActivated: { Kit.selectionFeedback(); root.toggled() }
            }
        }
    }
    Text {
        objectName: "hint"
        visible: root.errorText.length === 0 && root.hintText.length > 0
        width: root.width
        text: root.hintText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppTheme.onSurfaceVariant
        font.pixelSize: 12
        leftPadding: root.sm.size(12)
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
