import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// A multi-line field with the theme's text-field look; input stops at `maximumLength`.
TextArea {
    id: field
    property int maximumLength: 1000
    property int minimumLines: 1
    property int maximumLines: 3
    readonly property real lineHeight: font.pixelSize * 1.45
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText
    Accessible.multiLine: true

    leftPadding: AppTheme.textFieldPaddingHorizontal
    rightPadding: AppTheme.textFieldPaddingHorizontal
    topPadding: AppTheme.textFieldPaddingVertical
    bottomPadding: AppTheme.textFieldPaddingVertical
    color: AppTheme.onSurface
    placeholderTextColor: AppTheme.onSurfaceVariant
    selectionColor: AppTheme.alpha(AppTheme.primary, 0.30)
    selectedTextColor: AppTheme.onSurface
    font.pixelSize: 14
    wrapMode: TextEdit.Wrap
    selectByMouse: true
    implicitHeight: Math.min(Math.max(contentHeight, minimumLines * lineHeight), maximumLines * lineHeight)
                    + topPadding + bottomPadding
    // Tab moves on to the next control, as in a one-line field, instead of typing a tab.
    Keys.onTabPressed: function (event) {
        event.accepted = true
        field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    }
    Keys.onBacktabPressed: function (event) {
        event.accepted = true
        field.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
    }
    onTextChanged: {
        if (length > maximumLength)
            remove(maximumLength, length)
    }
    background: Rectangle {
        radius: AppTheme.textFieldRadius
        color: AppTheme.textFieldFill
        border.width: field.activeFocus ? AppTheme.textFieldFocusedBorderWidth : 1
        border.color: field.activeFocus ? AppTheme.primary : AppTheme.textFieldBorder
    }
}
