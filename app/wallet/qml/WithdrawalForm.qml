pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Tarnvale

// The withdrawal form's scrolling body: target currency, summary, help, the bank fields of the
// selected currency, the notice and the submit button; the currency list floats above it.
Item {
    id: root
    property real windowHeight: 800
    readonly property alias formState: withdrawal
    readonly property var sm: ScreenScale.metrics
    readonly property var texts: Localization.texts
    readonly property var form: withdrawal.form
    readonly property var errors: withdrawal.errors
    readonly property real side: sm.size(20)
    implicitHeight: body.contentHeight

    WithdrawalScreenState {
        id: withdrawal
        objectName: "withdraw-state"
    }

    // Return in a field goes on to the next field shown, and in the last one sends the form.
    function fieldAccepted() {
        const from = root.Window.activeFocusItem
        const next = from ? from.nextItemInFocusChain(true) : null
        let inForm = false
        for (let p = next; p && !inForm; p = p.parent)
            inForm = p === fields
        if (next && next.echoMode !== undefined && inForm)
            next.forceActiveFocus(Qt.TabFocusReason)
        else
            withdrawal.submitTapped()
    }

    // Digits only, for bank numbers and the postcode.
    readonly property int digitHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText

    Flickable {
        id: body
        objectName: "withdraw-body"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * root.sm.size(16)
        flickableDirection: Flickable.VerticalFlick
        clip: true
        Component.onCompleted: AppScrollBehavior.apply(body)
        T.ScrollBar.vertical: AppScrollBar { keyboardProxy: column }
        onContentYChanged: measureSoon.restart()

        Column {
            id: column
            x: root.side
            y: root.sm.size(16)
            width: body.width - 2 * root.side
            spacing: root.sm.size(14)

            Text {
                text: root.texts.targetCurrency
                font.pixelSize: 14
                font.bold: true
                color: AppTheme.onSurface
            }
            Rectangle {
                id: selector
                objectName: "withdraw-currency-selector"
                width: parent.width
                height: root.sm.size(52)
                radius: root.sm.size(12)
                color: AppTheme.textFieldFill
                border.width: 1
                border.color: AppTheme.alpha(AppTheme.primary, withdrawal.listShown ? 0.6 : 0.25)
                onYChanged: measureSoon.restart()
                IconGlyph {
                    id: selectorIcon
                    anchors.left: parent.left
                    anchors.leftMargin: root.sm.size(14)
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: Icons.wallet
                    size: root.sm.iconSize(20)
                    color: AppTheme.primary
                }
                Text {
                    objectName: "withdraw-currency-label"
                    anchors.left: selectorIcon.right
                    anchors.leftMargin: root.sm.size(12)
                    anchors.right: arrow.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: withdrawal.selectedLabel
                    font.pixelSize: 15
                    color: AppTheme.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                IconGlyph {
                    id: arrow
                    anchors.right: parent.right
                    anchors.rightMargin: root.sm.size(12)
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: Icons.expandMore
                    size: root.sm.iconSize(24)
                    color: AppTheme.onSurfaceVariant
                }
                TapArea {
                    anchors.fill: parent
                    onActivated: withdrawal.toggleList()
                }
            }

            // A currency that is not open yet.
            Column {
                objectName: "withdraw-unsupported"
                visible: !withdrawal.selectedSupported
                width: parent.width
                topPadding: root.sm.size(16)
                spacing: root.sm.size(8)
                IconGlyph {
                    anchors.horizontalCenter: parent.horizontalCenter
                    codePoint: Icons.infoCircle
                    size: 32
                    color: AppTheme.onSurfaceVariant
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: withdrawal.selectedLabel
                    font.pixelSize: 15
                    font.bold: true
                    color: AppTheme.onSurface
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.texts.comingSoonCurrency
                    font.pixelSize: 14
                    color: AppTheme.primary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.texts.currencyNotSupportedYet
                    font.pixelSize: 13
                    color: AppTheme.alpha(AppTheme.onSurface, 0.70)
                    wrapMode: Text.Wrap
                }
            }

            Column {
                id: fields
                objectName: "withdraw-fields"
                visible: withdrawal.selectedSupported
                width: parent.width
                spacing: root.sm.size(14)

                WithdrawalSummary {
                    width: parent.width
                    form: root.form
                    code: withdrawal.selectedCode
                }
                Rectangle {
                    objectName: "withdraw-help"
                    width: parent.width
                    height: help.implicitHeight + 2 * root.sm.size(12)
                    radius: root.sm.size(10)
                    color: AppTheme.alpha(AppTheme.primary, 0.08)
                    IconGlyph {
                        id: helpIcon
                        x: root.sm.size(12)
                        y: root.sm.size(12)
                        codePoint: Icons.infoCircle
                        size: root.sm.iconSize(18)
                        color: AppTheme.primary
                    }
                    Column {
                        id: help
                        anchors.left: helpIcon.right
                        anchors.leftMargin: root.sm.size(8)
                        anchors.right: parent.right
                        anchors.rightMargin: root.sm.size(12)
                        y: root.sm.size(12)
                        spacing: root.sm.size(4)
                        Text {
                            width: parent.width
                            text: root.form.helpText || ""
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                            color: AppTheme.onSurface
                        }
                        Text {
                            visible: root.form.showBankNote === true
                            width: parent.width
                            text: root.texts.hongKongBankCodesHint
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                            color: AppTheme.alpha(AppTheme.onSurface, 0.55)
                        }
                    }
                }
                WithdrawalField {
                    objectName: "withdraw-name"
                    width: parent.width
                    label: root.texts.accountHolderName
                    hint: root.form.nameHint || ""
                    glyph: Icons.person
                    text: withdrawal.name
                    errorText: root.errors.name || ""
                    onEdited: (value) => withdrawal.name = value
                    onAccepted: root.fieldAccepted()
                }
                // One bank field at full width, or the first two in a row.
                Row {
                    id: bankRow
                    width: parent.width
                    spacing: root.form.bankFieldCount === 3 ? root.sm.size(8) : root.sm.size(12)
                    readonly property real unit: root.form.bankFieldCount === 2 ? (width - spacing) / 5 : (width - spacing) / 2
                    WithdrawalField {
                        objectName: "withdraw-first"
                        width: root.form.bankFieldCount === 1 ? bankRow.width
                               : root.form.bankFieldCount === 2 ? 2 * bankRow.unit : bankRow.unit
                        label: root.form.firstLabel || ""
                        hint: root.form.firstHint || ""
                        glyph: 0xe84f
                        text: withdrawal.first
                        errorText: root.errors.first || ""
                        field.inputMethodHints: root.form.bankFieldCount === 1
                                                ? Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText : root.digitHints
                        onEdited: (value) => withdrawal.first = value
                        onAccepted: root.fieldAccepted()
                    }
                    WithdrawalField {
                        objectName: "withdraw-second"
                        visible: root.form.bankFieldCount >= 2
                        width: root.form.bankFieldCount === 2 ? 3 * bankRow.unit : bankRow.unit
                        label: root.form.secondLabel || ""
                        hint: root.form.secondHint || ""
                        glyph: 0xe8a1
                        text: withdrawal.second
                        errorText: root.errors.second || ""
                        field.inputMethodHints: root.digitHints
                        onEdited: (value) => withdrawal.second = value
                        onAccepted: root.fieldAccepted()
                    }
                }
                WithdrawalField {
                    objectName: "withdraw-third"
                    visible: root.form.bankFieldCount === 3
                    width: parent.width
                    label: root.form.thirdLabel || ""
                    hint: root.form.thirdHint || ""
                    glyph: 0xe8a1
                    text: withdrawal.third
                    errorText: root.errors.third || ""
                    field.inputMethodHints: root.digitHints
                    onEdited: (value) => withdrawal.third = value
                    onAccepted: root.fieldAccepted()
                }
                WithdrawalField {
                    objectName: "withdraw-address"
                    visible: root.form.needsAddress === true
                    width: parent.width
                    label: root.texts.streetAddress
                    hint: root.texts.enterStreetAddress
                    glyph: 0xe88a
                    text: withdrawal.address
                    errorText: root.errors.address || ""
                    onEdited: (value) => withdrawal.address = value
                    onAccepted: root.fieldAccepted()
                }
                WithdrawalField {
                    objectName: "withdraw-city"
                    visible: root.form.needsCity === true
                    width: parent.width
                    label: root.texts.city
                    hint: root.texts.enterCity
                    glyph: 0xe7f1
                    text: withdrawal.city
                    errorText: root.errors.city || ""
                    onEdited: (value) => withdrawal.city = value
                    onAccepted: root.fieldAccepted()
                }
                Row {
                    id: regionRow
                    visible: root.form.needsCity === true
                    width: parent.width
                    spacing: root.sm.size(12)
                    readonly property bool pair: root.form.hasPostcode === true
                    WithdrawalField {
                        objectName: "withdraw-region"
                        width: regionRow.pair ? (regionRow.width - regionRow.spacing) / 2 : regionRow.width
                        label: root.form.regionLabel || ""
                        hint: root.form.regionHint || ""
                        glyph: 0xe55f
                        text: withdrawal.region
                        errorText: root.errors.region || ""
                        onEdited: (value) => withdrawal.region = value
                        onAccepted: root.fieldAccepted()
                    }
                    WithdrawalField {
                        objectName: "withdraw-postcode"
                        visible: regionRow.pair
                        width: (regionRow.width - regionRow.spacing) / 2
                        label: root.form.postcodeLabel || ""
                        hint: root.form.postcodeHint || ""
                        glyph: 0xe0c8
                        text: withdrawal.postcode
                        errorText: root.errors.postcode || ""
                        field.inputMethodHints: root.digitHints
                        onEdited: (value) => withdrawal.postcode = value
                        onAccepted: root.fieldAccepted()
                    }
                }
                Rectangle {
                    objectName: "withdraw-notice"
                    visible: withdrawal.showNotice
                    width: parent.width
                    height: noticeText.implicitHeight + 2 * root.sm.size(12)
                    radius: root.sm.size(10)
                    color: AppTheme.alpha("#FF9800", 0.12)
                    Text {
                        id: noticeText
                        x: root.sm.size(12)
                        y: root.sm.size(12)
                        width: parent.width - 2 * root.sm.size(12)
                        text: root.texts.withdrawEntireBalance
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        color: AppTheme.onSurface
                    }
                }
                PrimaryButton {
                    objectName: "withdraw-submit"
                    width: parent.width
                    label: root.texts.withdraw
                    loading: withdrawal.isSubmitting
                    onClicked: withdrawal.submitTapped()
                }
            }
        }
    }

    function measure() {
        if (!root.visible || !root.Window.window)
            return
        const p = selector.mapToItem(null, 0, 0)
        withdrawal.measuredFreeHeight(root.windowHeight - (p.y + selector.height) - root.sm.size(8))
    }
    // Once per turn of the event loop, after the layout has settled.
    Timer {
        id: measureSoon
        interval: 0
        onTriggered: root.measure()
    }
    Component.onCompleted: measureSoon.restart()

    // The currency list over the form; a tap beside it hides it.
    TapArea {
        objectName: "withdraw-list-barrier"
        visible: withdrawal.listShown
        anchors.fill: parent
        onActivated: withdrawal.hideList()
    }
    Rectangle {
        id: list
        objectName: "withdraw-currency-list"
        visible: withdrawal.listShown
        readonly property point at: withdrawal.listShown ? selector.mapToItem(root, 0, selector.height + root.sm.size(4)) : Qt.point(0, 0)
        x: at.x
        y: at.y
        width: selector.width
        height: Math.min(listView.contentHeight,
                         withdrawal.menuMaxHeight > 0 ? withdrawal.menuMaxHeight : root.windowHeight / 2,
                         root.height - y)
        radius: 12
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.alpha(AppTheme.outline, 0.2)
        clip: true
        SoftShadow {
            anchors.fill: parent
            z: -1
            color: Qt.rgba(0, 0, 0, 0.18)
            radius: parent.radius
            blur: 16
            offsetY: 4
        }
        ListView {
            id: listView
            anchors.fill: parent
            model: withdrawal.currencies
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle {
                id: currencyRow
                required property var modelData
                required property int index
                objectName: "withdraw-currency-" + currencyRow.modelData.code
                width: listView.width
                height: root.sm.size(44)
                color: currencyRow.index === withdrawal.selectedIndex ? AppTheme.alpha(AppTheme.primary, 0.12)
                       : entryArea.containsMouse ? AppTheme.alpha(AppTheme.onSurface, 0.05) : "transparent"
                Text {
                    x: root.sm.size(16)
                    width: parent.width - 2 * root.sm.size(16)
                    anchors.verticalCenter: parent.verticalCenter
                    text: currencyRow.modelData.label
                    font.pixelSize: 14
                    color: AppTheme.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                TapArea {
                    id: entryArea
                    anchors.fill: parent
                    onActivated: withdrawal.selectCurrency(currencyRow.index)
                }
            }
        }
    }
}
