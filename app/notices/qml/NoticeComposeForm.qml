import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// The administrators' new notice: a title and a message, checked on submit. Closes with the
// trimmed {title, content}, or without a value when cancelled.
AppDialogSheet {
    id: sheet
    objectName: "notice-compose-dialog"
    readonly property var texts: Localization.texts
    readonly property var sm: ScreenScale.metrics
    title: texts.newNotice
    icon: 0xe85a

    // The fields' texts, kept here so the submit button reaches them.
    property string titleText
    property string contentText

    NoticeComposeFormState { id: form }

    function submit() {
        const result = form.submit(titleText, contentText)
        if (result)
            sheet.finish(result)
    }

    // The card's loaders build these components, so they reach the sheet by its id (a bound
    // component could not be built there); qmllint cannot see that scope.
    // qmllint disable unqualified
    contentComponent: Component {
        PaddedScrollView {
            Column {
                width: Math.min(parent.width, 480)
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                AppTextField {
                    id: titleField
                    objectName: "notice-compose-title"
                    width: parent.width
                    placeholderText: sheet.texts.noticeTitleLabel
                    maximumLength: form.titleMaxLength
                    hasError: form.titleError.length > 0
                    focus: true
                    Component.onCompleted: forceActiveFocus()
                    onAccepted: contentField.forceActiveFocus()
                    onTextChanged: sheet.titleText = text
                }
                Text {
                    objectName: "notice-compose-title-error"
                    visible: form.titleError.length > 0
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: form.titleError
                    font.pixelSize: sheet.sm.fontSize(12)
                    color: AppTheme.error
                }
                Item { width: 1; height: 8 }
                TextArea {
                    id: contentField
                    objectName: "notice-compose-content"
                    readonly property real lineHeight: Math.max(1, font.pixelSize * 1.4)
                    width: parent.width
                    height: Math.min(Math.max(implicitHeight, 4 * lineHeight + topPadding + bottomPadding),
                                     8 * lineHeight + topPadding + bottomPadding)
                    placeholderText: sheet.texts.noticeMessageLabel
                    placeholderTextColor: AppTheme.onSurfaceVariant
                    wrapMode: TextEdit.Wrap
                    color: AppTheme.onSurface
                    selectionColor: AppTheme.alpha(AppTheme.primary, 0.30)
                    selectedTextColor: AppTheme.onSurface
                    font.pixelSize: 14
                    leftPadding: AppTheme.textFieldPaddingHorizontal
                    rightPadding: AppTheme.textFieldPaddingHorizontal
                    topPadding: AppTheme.textFieldPaddingVertical
                    bottomPadding: AppTheme.textFieldPaddingVertical
                    Accessible.role: Accessible.EditableText
                    Accessible.name: placeholderText
                    Accessible.multiLine: true
                    // Tab moves on to the next control, as in the title field, instead of typing a tab.
                    Keys.onTabPressed: function (event) {
                        event.accepted = true
                        contentField.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    }
                    Keys.onBacktabPressed: function (event) {
                        event.accepted = true
                        contentField.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    }
                    // Typing stops at the limit, as the title field's does.
                    onTextChanged: {
                        if (text.length > form.contentMaxLength) {
                            const at = cursorPosition
                            text = text.slice(0, form.contentMaxLength)
                            cursorPosition = Math.min(at, text.length)
                        }
                        sheet.contentText = text
                    }
                    background: Rectangle {
                        radius: AppTheme.textFieldRadius
                        color: AppTheme.textFieldFill
                        border.width: form.contentError.length > 0 ? 1 : (contentField.activeFocus ? AppTheme.textFieldFocusedBorderWidth : 1)
                        border.color: form.contentError.length > 0 ? AppTheme.error
                                      : (contentField.activeFocus ? AppTheme.primary : AppTheme.textFieldBorder)
                    }
                }
                Text {
                    objectName: "notice-compose-content-error"
                    visible: form.contentError.length > 0
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: form.contentError
                    font.pixelSize: sheet.sm.fontSize(12)
                    color: AppTheme.error
                }
            }
        }
    }

    // Cancel first, as it reads and as Tab goes; the row at the end edge.
    actionComponent: Component {
        Item {
            implicitHeight: actions.implicitHeight
            Row {
                id: actions
                anchors.right: parent.right
                spacing: 12
                AppButton {
                    objectName: "notice-compose-cancel"
                    kind: "text"
                    text: sheet.texts.cancel
                    callback: function() { sheet.finish(undefined) }
                }
                AppButton {
                    objectName: "notice-compose-submit"
                    kind: "filled"
                    glyph: 0xe163
                    text: sheet.texts.sendToAllUsers
                    callback: function() { sheet.submit() }
                }
            }
        }
    }
    // qmllint enable unqualified
}
