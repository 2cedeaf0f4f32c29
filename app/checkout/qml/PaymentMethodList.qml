pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The method step: one tile per offered method and, for orders, the promo-code box.
Column {
    id: list
    property PaymentScreenState screenState: null
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    spacing: sm.size(12)

    Repeater {
        model: list.screenState ? list.screenState.methodTiles : []
        PaymentMethodTile {
            required property var modelData
            width: list.width
            method: modelData
            selected: list.screenState !== null && list.screenState.selectedMethod === modelData.id
            onTapped: list.screenState.selectMethod(modelData.id)
        }
    }

    Rectangle {
        id: promoBox
        objectName: "checkout-promo"
        readonly property bool applied: list.screenState !== null && list.screenState.promo.applied
        visible: list.screenState !== null && list.screenState.promo.shown
        width: list.width
        height: promoColumn.implicitHeight + 2 * list.sm.size(16)
        radius: 16
        color: applied ? AppTheme.alpha("#22C55E", 0.10) : "transparent"
        border.width: 1
        border.color: applied ? AppTheme.alpha("#22C55E", 0.5) : AppTheme.alpha(AppTheme.outline, 0.2)
        Column {
            id: promoColumn
            x: list.sm.size(16)
            y: list.sm.size(16)
            width: parent.width - 2 * list.sm.size(16)
            spacing: list.sm.size(10)
            Row {
                spacing: 8
                IconGlyph { codePoint: 0xe54e; size: 18; color: promoBox.applied ? "#22C55E" : AppTheme.primary }
                Text {
                    text: list.texts.promoCode
                    font.pixelSize: list.sm.fontSize(14)
                    font.weight: Font.DemiBold
                    color: AppTheme.onSurface
                }
            }
            Item {
                visible: promoBox.applied
                width: parent.width
                height: Math.max(appliedText.implicitHeight, removeButton.implicitHeight)
                Text {
                    id: appliedText
                    objectName: "checkout-promo-applied"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - removeButton.width - 8
                    text: list.screenState ? list.screenState.promo.appliedText : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: list.sm.fontSize(14)
                    color: AppTheme.onSurface
                }
                AppButton {
                    id: removeButton
                    objectName: "checkout-promo-remove"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "text"
                    text: list.texts.remove
                    callback: function() { list.screenState.promo.remove() }
                }
            }
            Text {
                objectName: "checkout-promo-cashback"
                visible: promoBox.applied && text.length > 0
                width: parent.width
                text: list.screenState ? list.screenState.promo.cashbackText : ""
                wrapMode: Text.Wrap
                font.pixelSize: list.sm.fontSize(13)
                color: "#16A34A"
            }
            Row {
                visible: !promoBox.applied
                width: parent.width
                spacing: 8
                AppTextField {
                    id: promoField
                    objectName: "checkout-promo-field"
                    width: parent.width - applyButton.width - 8
                    placeholderText: list.screenState ? list.screenState.promo.hint : ""
                    text: list.screenState ? list.screenState.promo.input : ""
                    hasError: list.screenState !== null && list.screenState.promo.error.length > 0
                    inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                    maximumLength: 8
                    onTextEdited: {
                        list.screenState.promo.input = text
                    }
                    onAccepted: list.screenState.promo.applyTapped()
                }
                AppButton {
                    id: applyButton
                    objectName: "checkout-promo-apply"
                    kind: "tonal"
                    enabled: list.screenState !== null && !list.screenState.promo.applying
                    text: list.screenState && list.screenState.promo.applying ? "" : list.texts.applyPromoCode
                    callback: function() { list.screenState.promo.applyTapped() }
                    LoadingSpinner {
                        anchors.centerIn: parent
                        visible: list.screenState !== null && list.screenState.promo.applying
                        size: 16
                        strokeWidth: 2
                    }
                }
            }
            Text {
                objectName: "checkout-promo-error"
                visible: !promoBox.applied && text.length > 0
                width: parent.width
                text: list.screenState ? list.screenState.promo.error : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: list.sm.fontSize(12)
                color: AppTheme.error
            }
        }
    }
}
