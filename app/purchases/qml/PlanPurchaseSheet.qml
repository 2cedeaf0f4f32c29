pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The plan sheet: details, features and a quantity of 1 to 12, with the total and the total
// duration above the purchase button. Confirming hands the quantity to the shop, which closes it.
AppDialogSheet {
    id: sheet
    property PlanPurchaseSheetState sheetState: null
    readonly property var texts: Localization.texts
    readonly property color planColor: sheetState && sheetState.hasPlanColor ? sheetState.planColor : AppTheme.primary
    title: sheetState ? sheetState.title : ""
    icon: 0xe8f7
    accent: planColor

    contentView: PaddedScrollView {
        Column {
            objectName: "plan-sheet-body"
            width: parent.width
            spacing: 20
            SectionCard {
                width: parent.width
                title: sheet.texts.packageDetails
                InfoRow { width: parent.width; label: sheet.texts.price; value: sheet.sheetState.priceText }
                InfoRow { width: parent.width; label: sheet.texts.duration; value: sheet.sheetState.durationText }
                InfoRow {
                    objectName: "plan-sheet-save"
                    visible: sheet.sheetState.hasDiscount
                    width: parent.width
                    label: sheet.texts.saveBadge
                    value: sheet.sheetState.saveText
                }
            }
            SectionCard {
                width: parent.width
                title: sheet.texts.features
                Repeater {
                    model: sheet.sheetState.features
                    Row {
                        id: feature
                        required property string modelData
                        width: parent.width
                        spacing: 12
                        IconGlyph { codePoint: 0xe5ca; size: 18; color: sheet.planColor }
                        Text {
                            width: parent.width - 30
                            text: feature.modelData
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: AppTheme.onSurface
                        }
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: stepper.implicitHeight + 32
                radius: 14
                color: AppTheme.alpha(AppTheme.surfaceContainerHigh, 0.3)
                Column {
                    id: stepper
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 0
                    Row {
                        spacing: 8
                        IconGlyph { codePoint: 0xe8cc; size: 18; color: sheet.planColor }
                        Text { text: sheet.texts.quantity; font.pixelSize: 14; font.weight: Font.DemiBold; color: AppTheme.onSurface }
                    }
                    Item { width: 1; height: 12 }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 12
                        StepButton {
                            objectName: "plan-sheet-minus"
                            glyph: 0xe15b
                            label: sheet.texts.quantity + " −"
                            accent: sheet.planColor
                            active: sheet.sheetState.canDecrease
                            onTapped: sheet.sheetState.decrease()
                        }
                        Rectangle {
                            width: 80
                            height: 40
                            radius: 10
                            color: "transparent"
                            border.width: 1
                            border.color: AppTheme.alpha(sheet.planColor, 0.3)
                            Text {
                                objectName: "plan-sheet-quantity"
                                anchors.centerIn: parent
                                text: sheet.sheetState.quantity
                                font.pixelSize: 18
                                font.bold: true
                                color: sheet.planColor
                            }
                        }
                        StepButton {
                            objectName: "plan-sheet-plus"
                            glyph: 0xe145
                            label: sheet.texts.quantity + " +"
                            accent: sheet.planColor
                            active: sheet.sheetState.canIncrease
                            onTapped: sheet.sheetState.increase()
                        }
                    }
                    Item { width: 1; height: 8 }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        Repeater {
                            model: [1, 3, 6, 12]
                            Rectangle {
                                id: chip
                                required property int modelData
                                readonly property bool chosen: sheet.sheetState.quantity === modelData
                                objectName: "plan-sheet-chip-" + modelData
                                width: 44
                                height: 30
                                radius: 15
                                color: chosen ? sheet.planColor : "transparent"
                                border.width: chosen ? 0 : 1
                                border.color: AppTheme.alpha(AppTheme.outline, 0.2)
                                Text {
                                    anchors.centerIn: parent
                                    text: chip.modelData
                                    font.pixelSize: 13
                                    color: chip.chosen ? "white" : AppTheme.alpha(AppTheme.onSurface, 0.7)
                                }
                                TapArea {
                                    anchors.fill: parent
                                    ringRadius: chip.radius
                                    Accessible.name: String(chip.modelData)
                                    onActivated: sheet.sheetState.choose(chip.modelData)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    actionView: Column {
        width: parent ? parent.width : 400
        spacing: 12
        Item {
            width: parent.width
            height: Math.max(amountColumn.implicitHeight, durationColumn.implicitHeight)
            Column {
                id: amountColumn
                anchors.left: parent.left
                spacing: 2
                Text { text: sheet.texts.amount; font.pixelSize: 12; color: AppTheme.alpha(AppTheme.onSurface, 0.6) }
                Text {
                    objectName: "plan-sheet-total"
                    text: sheet.sheetState.totalText
                    font.pixelSize: 20
                    font.bold: true
                    color: sheet.planColor
                }
            }
            Column {
                id: durationColumn
                anchors.right: parent.right
                spacing: 2
                Text { anchors.right: parent.right; text: sheet.texts.duration; font.pixelSize: 12; color: AppTheme.alpha(AppTheme.onSurface, 0.6) }
                Text {
                    objectName: "plan-sheet-total-duration"
                    anchors.right: parent.right
                    text: sheet.sheetState.totalDurationText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppTheme.onSurface
                }
            }
        }
        Rectangle {
            objectName: "plan-sheet-confirm"
            width: parent.width
            height: 52
            radius: 12
            color: sheet.planColor
            Text {
                anchors.centerIn: parent
                text: sheet.texts.purchaseNow
                font.pixelSize: 15
                font.bold: true
                color: "white"
            }
            TapArea {
                objectName: "plan-sheet-confirm-tap"
                anchors.fill: parent
                ringRadius: parent.radius
                Accessible.name: sheet.texts.purchaseNow
                onActivated: sheet.sheetState.confirm()
            }
        }
    }

    component StepButton: Rectangle {
        id: step
        property int glyph: 0
        property string label
        property bool active: true
        property color accent: AppTheme.primary
        signal tapped()
        width: 40
        height: 40
        radius: 10
        color: active ? AppTheme.alpha(accent, 0.10) : AppTheme.alpha(AppTheme.surfaceContainerHigh, 0.3)
        border.width: 1
        border.color: active ? AppTheme.alpha(accent, 0.3) : AppTheme.alpha(AppTheme.outline, 0.1)
        Behavior on color { ColorAnimation { duration: 200 } }
        IconGlyph {
            anchors.centerIn: parent
            codePoint: step.glyph
            size: 20
            color: step.active ? step.accent : AppTheme.alpha(AppTheme.onSurface, 0.3)
        }
        TapArea {
            label: step.label
            anchors.fill: parent
            enabled: step.active
            ringRadius: step.radius
            onActivated: step.tapped()
        }
    }
}
