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

    function fieldAt(i) { return boxes.itemAt(i) ? boxes.itemAt(i).field : null }

    VerificationCodeInputState {
        id: codeState
        onChanged: function (code) { root.changed(code) }
        onCompleted: function (code) { root.completed(code) }
        onFocusIndexChanged: {
            var cell = boxes.itemAt(focusIndex)
            if (cell && !cell.field.activeFocus)
                cell.field.forceActiveFocus()
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        // Scaled down to fit, never up.
        scale: Math.min(1, (root.width - 2 * sm.symmetricInsets(16, 0).left) / Math.max(1, width))
        spacing: 0
        Repeater {
            id: boxes
            model: 6
            delegate: Item {
                id: cell
                readonly property alias field: field
                width: sm.size(42) + (index === 2 ? 2 * sm.size(8) + sm.size(20) : (index === 5 ? 0 : sm.size(2)))
                height: sm.size(56)
                objectName: "code-box-" + index
                TextField {
                    id: field
                    objectName: "code-field-" + index
                    width: sm.size(42)
                    height: sm.size(56)
                    padding: 0
                    text: codeState.boxes[index]
                    horizontalAlignment: TextInput.AlignHCenter
                    verticalAlignment: TextInput.AlignVCenter
                    inputMethodHints: Qt.ImhDigitsOnly
                    font.pixelSize: sm.textScaledFontSize(24, 1.3)
                    font.weight: Font.Bold
                    color: AppTheme.onSurface
                    selectByMouse: false
                    background: Rectangle {
                        radius: 12
                        color: AppTheme.alpha(AppTheme.surface, 0.8)
                        border.width: root.hasError || field.activeFocus ? sm.size(2) : 1
                        border.color: root.hasError ? AppTheme.error
                                    : field.activeFocus ? root.activeColor : AppTheme.alpha(AppTheme.outline, 0.2)
                    }
                    onTextEdited: codeState.boxEdited(index, text)
                    onActiveFocusChanged: if (activeFocus) codeState.focusBox(index)
                    Keys.onPressed: function (event) {
                        if (event.matches(StandardKey.Paste)) {
                            codeState.paste(index, Kit.clipboardText())
                            event.accepted = true
                        }
                    }
                    Keys.onReturnPressed: codeState.boxSubmitted(index)
                    Keys.onEnterPressed: codeState.boxSubmitted(index)
                }
                Rectangle {
                    visible: index === 2
                    x: sm.size(42) + sm.size(8)
                    y: sm.size(56) / 2 - height - sm.size(2)
                    width: sm.size(20)
                    height: sm.size(3)
                    radius: height / 2
                    color: AppTheme.alpha(AppTheme.onSurface, 0.3)
                }
            }
        }
    }
}
