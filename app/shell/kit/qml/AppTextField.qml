import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// A text field with the theme's look: filled, rounded, thin primary border, thicker when focused.
TextField {
    id: field
    property bool hasError: false
    // What a screen reader calls the field: its hint unless the form names it otherwise.
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText
    leftPadding: AppTheme.textFieldPaddingHorizontal
    rightPadding: AppTheme.textFieldPaddingHorizontal
    topPadding: AppTheme.textFieldPaddingVertical
    bottomPadding: AppTheme.textFieldPaddingVertical
    color: AppTheme.onSurface
    placeholderTextColor: AppTheme.onSurfaceVariant
    selectionColor: AppTheme.alpha(AppTheme.primary, 0.30)
    selectedTextColor: AppTheme.onSurface
    font.pixelSize: 14
    selectByMouse: true
    background: Rectangle {
        radius: AppTheme.textFieldRadius
        color: AppTheme.textFieldFill
        border.width: field.hasError ? 1 : (field.activeFocus ? AppTheme.textFieldFocusedBorderWidth : 1)
        border.color: field.hasError ? AppTheme.error : (field.activeFocus ? AppTheme.primary : AppTheme.textFieldBorder)
    }
}
