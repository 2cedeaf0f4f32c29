pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tarnvale

// The card step: number across the top, expiry and CVC below, each formatted as typed by the
// checkout's state. The focused cell gets the accent border.
Column {
    id: form
    property PaymentScreenState screenState: null
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property string focused: screenState ? screenState.card.focusedInput : ""
    spacing: sm.size(10)

    // The form opens with the number focused. Back after a failed payment the number is kept:
    // it takes the focus selected, so what the user types next replaces it instead of running
    // on after it. After the step's switch, not inside it: the focus feeds back into the state.
    onVisibleChanged: {
        if (visible)
            selectLater.restart()
    }
    Timer {
        id: selectLater
        interval: 0
        onTriggered: form.focusNumber()
    }
    function focusNumber() {
        if (!visible)
            return
        numberField.forceActiveFocus(Qt.TabFocusReason)
        if (numberField.length > 0)
            numberField.selectAll()
    }
    // Enter in the last field pays, as the sheet's button does.
    function payFromKeys() {
        if (screenState && screenState.primaryEnabled)
            screenState.primaryTapped()
    }

    // The state moves the focus on when a field is complete.
    onFocusedChanged: {
        if (focused === "expiry")
            expiryField.forceActiveFocus()
        else if (focused === "cvc")
            cvcField.forceActiveFocus()
    }

    component CardInput: TextField {
        id: input
        property string inputName
        color: AppTheme.onSurface
        placeholderTextColor: AppTheme.onSurfaceVariant
        selectionColor: AppTheme.alpha(AppTheme.primary, 0.30)
        font.pixelSize: 15
        inputMethodHints: Qt.ImhDigitsOnly
        background: Item {}
        onActiveFocusChanged: {
            if (activeFocus && form.screenState)
                form.screenState.card.focusedInput = input.inputName
        }
    }

    Text {
        text: form.texts.cardInformation
        font.pixelSize: form.sm.fontSize(14)
        font.weight: Font.DemiBold
        color: AppTheme.onSurface
    }
    Rectangle {
        objectName: "checkout-card-box"
        width: form.width
        height: numberCell.height + 1 + lowerRow.height
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: AppTheme.alpha(AppTheme.outline, 0.3)
        Column {
            width: parent.width
            Rectangle {
                id: numberCell
                width: parent.width
                height: 52
                radius: 12
                color: "transparent"
                border.width: form.focused === "number" ? 2 : 0
                border.color: AppTheme.primary
                CardInput {
                    id: numberField
                    objectName: "checkout-card-number"
                    inputName: "number"
                    x: 12
                    width: parent.width - brands.width - 36
                    anchors.verticalCenter: parent.verticalCenter
                    placeholderText: "1234 1234 1234 1234"
                    maximumLength: 19
                    text: form.screenState ? form.screenState.card.number : ""
                    onTextEdited: {
                        form.screenState.card.number = text
                        cursorPosition = length
                    }
                }
                Row {
                    id: brands
                    objectName: "checkout-card-brands"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    readonly property bool known: form.screenState !== null && form.screenState.card.type !== "unknown"
                    IconGlyph {
                        visible: brands.known
                        codePoint: 0xe870
                        size: 24
                        color: form.screenState ? form.screenState.card.color : "transparent"
                    }
                    Repeater {
                        model: brands.known ? [] : ["#1A1F71", "#EB001B", "#006FCF"]
                        IconGlyph {
                            required property string modelData
                            codePoint: 0xe870
                            size: 20
                            color: modelData
                            opacity: numberField.length > 0 ? 0.3 : 0.6
                        }
                    }
                }
            }
            Rectangle { width: parent.width; height: 1; color: AppTheme.alpha(AppTheme.outline, 0.3) }
            Row {
                id: lowerRow
                width: parent.width
                height: 52
                Rectangle {
                    width: (parent.width - 1) / 2
                    height: parent.height
                    radius: 12
                    color: "transparent"
                    border.width: form.focused === "expiry" ? 2 : 0
                    border.color: AppTheme.primary
                    CardInput {
                        id: expiryField
                        objectName: "checkout-card-expiry"
                        inputName: "expiry"
                        x: 12
                        width: parent.width - 48
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: "MM / YY"
                        text: form.screenState ? form.screenState.card.expiry : ""
                        onTextEdited: {
                            form.screenState.card.expiry = text
                            cursorPosition = length
                        }
                    }
                    IconGlyph {
                        objectName: "checkout-card-expiry-valid"
                        visible: form.screenState !== null && form.screenState.card.expiryValid
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xe86c
                        size: 18
                        color: "#22C55E"
                    }
                }
                Rectangle { width: 1; height: parent.height; color: AppTheme.alpha(AppTheme.outline, 0.3) }
                Rectangle {
                    width: (parent.width - 1) / 2
                    height: parent.height
                    radius: 12
                    color: "transparent"
                    border.width: form.focused === "cvc" ? 2 : 0
                    border.color: AppTheme.primary
                    CardInput {
                        id: cvcField
                        objectName: "checkout-card-cvc"
                        inputName: "cvc"
                        x: 12
                        width: parent.width - 48
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: "CVC"
                        echoMode: TextInput.Password
                        passwordCharacter: "•"
                        maximumLength: form.screenState ? form.screenState.card.cvcMaxLength : 3
                        text: form.screenState ? form.screenState.card.cvc : ""
                        onTextEdited: {
                            form.screenState.card.cvc = text
                        }
                        Keys.onReturnPressed: form.payFromKeys()
                        Keys.onEnterPressed: form.payFromKeys()
                    }
                    IconGlyph {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xe870
                        size: 18
                        color: AppTheme.alpha(AppTheme.onSurface, 0.25)
                    }
                }
            }
        }
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        IconGlyph { codePoint: 0xe897; size: 14; color: AppTheme.alpha(AppTheme.onSurface, 0.5) }
        Text {
            text: form.texts.paymentsSecure
            font.pixelSize: form.sm.fontSize(12)
            color: AppTheme.alpha(AppTheme.onSurface, 0.6)
        }
    }
}
