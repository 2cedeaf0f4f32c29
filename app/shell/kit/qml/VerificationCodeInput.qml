pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// Six single-digit boxes in two groups of three. Read `code`; `changed` reports every change,
// `completed` the full code.
Item {
    id: root
    property color activeColor: AppTheme.primary
    property bool hasError: false
    readonly property string code: codeState.code
    readonly property alias inputState: codeState
    readonly property var sm: ScreenScale.metrics
    signal changed(string code)
    signal completed(string code)

    // The unscaled row: the scale follows the width, so the width must not follow the scale.
    implicitWidth: row.width + 2 * sm.symmetricInsets(16, 0).left
    implicitHeight: sm.size(56)

    // The boxes' fields by index (a cast to the inline type gives null under Qt 6.4).
    property var fields: []
    function fieldAt(i) {
        return i >= 0 && i < fields.length ? fields[i] : null
    }

    // A code step opens with the first empty box focused.
    onVisibleChanged: if (visible) codeState.focusFirstEmpty()
    function focusFirstEmpty() { codeState.focusFirstEmpty() }

    function focusStateBox() {
        const box = fieldAt(codeState.focusIndex)
        if (root.visible && box && !box.activeFocus)
            box.forceActiveFocus()
    }

    VerificationCodeInputState {
        id: codeState
        onChanged: function (code) { root.changed(code) }
        onCompleted: function (code) { root.completed(code) }
        onFocusIndexChanged: root.focusStateBox()
        onFocusRequested: root.focusStateBox()
    }

    Row {
        id: row
        anchors.centerIn: parent
        // Scaled down to fit, never up.
        scale: Math.min(1, (root.width - 2 * root.sm.symmetricInsets(16, 0).left) / Math.max(1, width))
        spacing: 0
        Repeater {
            id: boxes
            model: 6
            delegate: CodeBox {}
        }
    }

    component CodeBox: Item {
        id: cell
        required property int index
        readonly property alias field: field
        width: root.sm.size(42) + (index === 2 ? 2 * root.sm.size(8) + root.sm.size(20) : (index === 5 ? 0 : root.sm.size(2)))
        height: root.sm.size(56)
        objectName: "code-box-" + index
        TextField {
            id: field
            objectName: "code-field-" + cell.index
            width: root.sm.size(42)
            height: root.sm.size(56)
            padding: 0
            text: codeState.boxes[cell.index]
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            inputMethodHints: Qt.ImhDigitsOnly
            font.pixelSize: root.sm.textScaledFontSize(24, 1.3)
            font.weight: Font.Bold
            color: AppTheme.onSurface
            selectByMouse: false
            background: Rectangle {
                radius: 12
                color: AppTheme.alpha(AppTheme.surface, 0.8)
                border.width: root.hasError || field.activeFocus ? root.sm.size(2) : 1
                border.color: root.hasError ? AppTheme.error
                            : field.activeFocus ? root.activeColor : AppTheme.alpha(AppTheme.outline, 0.2)
            }
            Component.onCompleted: root.fields[cell.index] = field
            onTextEdited: codeState.boxEdited(cell.index, text)
            onActiveFocusChanged: {
                if (!activeFocus)
                    return
                // The cursor after the digit, so Backspace deletes it and a typed digit follows it.
                cursorPosition = length
                codeState.focusBox(cell.index)
            }
            Keys.onPressed: function (event) {
                if (event.matches(StandardKey.Paste)) {
                    codeState.paste(cell.index, Kit.clipboardText())
                    event.accepted = true
                } else if (event.key === Qt.Key_Backspace && field.length === 0) {
                    // Nothing to delete here: step back to the box before, which keeps its digit.
                    codeState.focusBox(cell.index - 1)
                    event.accepted = true
                }
            }
            Keys.onReturnPressed: codeState.boxSubmitted(cell.index)
            Keys.onEnterPressed: codeState.boxSubmitted(cell.index)
        }
        Rectangle {
            visible: cell.index === 2
            x: root.sm.size(42) + root.sm.size(8)
            y: root.sm.size(56) / 2 - height - root.sm.size(2)
            width: root.sm.size(20)
            height: root.sm.size(3)
            radius: height / 2
            color: AppTheme.alpha(AppTheme.onSurface, 0.3)
        }
    }
}
