import QtQuick
import Tarnvale

// The account's devices: how many of the allowed are in use, one card per device, and the
// details dialog with the masked serial and, for other devices, the remove button.
Item {
    id: screen
    objectName: "DevicesScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    readonly property var account: page.apiProvider
    readonly property bool busy: account !== null && account.isLoading
    readonly property string errorText: account !== null ? account.errorMessage : ""
    property var shownDevice: ({})

    Component.onCompleted: ScreenScale.update(screen)

    DevicesScreenState {
        id: page
        objectName: "devices-state"
    }

    function openDetails(device) {
        Kit.tapFeedback()
        shownDevice = device
        Kit.showAppDialog(screen, {
            title: texts.deviceDetails,
            icon: device.icon,
            content: detailsContent,
            action: device.current ? closeAction : removeAction
        })
    }

    Column {
        objectName: "devices-service-unavailable"
        visible: screen.account === null
        anchors.centerIn: parent
        spacing: 12
        IconGlyph { anchors.horizontalCenter: parent.horizontalCenter; codePoint: Icons.errorCircle; size: 48; color: AppTheme.error }
        Text { text: screen.texts.serviceUnavailable; font.pixelSize: 16; color: AppTheme.onSurface }
    }

    PageScaffold {
        anchors.fill: parent
        visible: screen.account !== null

        PullToRefresh {
            anchors.fill: parent
            refresh: function() { return page.refresh() }
            Flickable {
                id: flick
                anchors.fill: parent
                contentWidth: width
                contentHeight: body.implicitHeight + 48
                flickableDirection: Flickable.VerticalFlick
                clip: true
                Component.onCompleted: AppScrollBehavior.apply(flick)

                Column {
                    id: body
                    readonly property real eased: Kit.cubic(0, 0, 0.58, 1, page.entryProgress)
                    x: Math.max(20, (flick.width - 880) / 2)
                    y: 20
                    width: flick.width - 2 * x
                    spacing: 20
                    opacity: eased
                    transform: Translate { y: (1 - body.eased) * 24 }

                    Item {
                        width: parent.width
                        height: Math.max(back.height, 36)
                        PageBackButton {
                            id: back
                            objectName: "devices-back"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: AppRouter.pop()
                        }
                        Text {
                            anchors.left: back.right
                            anchors.leftMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: screen.texts.devices
                            font.pixelSize: 22
                            font.weight: Font.Bold
                            color: AppTheme.onSurface
                        }
                        LoadingSpinner {
                            objectName: "devices-busy"
                            visible: screen.busy
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            size: 16
                            strokeWidth: 2
                        }
                        Rectangle {
                            id: refreshButton
                            objectName: "devices-refresh"
                            visible: !screen.busy
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 36
                            height: 36
                            radius: 18
                            color: "transparent"
                            InkHighlight { radius: 18; pressed: refreshArea.pressed; hovered: refreshArea.containsMouse }
                            IconGlyph { anchors.centerIn: parent; codePoint: Icons.refresh; size: 20; color: AppTheme.onSurface }
                            TapArea {
                                label: screen.texts.refresh
                                id: refreshArea
                                anchors.fill: parent
                                onActivated: page.refreshTapped()
                            }
                        }
                    }

                    Rectangle {
                        objectName: "devices-summary"
                        width: parent.width
                        height: 88
                        radius: 16
                        gradient: Gradient {
                            GradientStop { position: 0; color: AppTheme.alpha(AppTheme.primary, 0.08) }
                            GradientStop { position: 1; color: AppTheme.alpha(AppTheme.primary, 0.02) }
                        }
                        border.width: 1
                        border.color: AppTheme.alpha(AppTheme.primary, 0.14)
                        SoftShadow { anchors.fill: parent; z: -1; color: AppTheme.alpha(AppTheme.primary, 0.06); radius: 16; blur: 12; offsetY: 4 }
                        Row {
                            anchors.left: parent.left
                            anchors.leftMargin: 20
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 16
                            Rectangle {
                                width: 48
                                height: 48
                                radius: 12
                                color: AppTheme.alpha(AppTheme.primary, 0.12)
                                IconGlyph { anchors.centerIn: parent; codePoint: Icons.devices; size: 24; color: AppTheme.primary }
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.max(countText.implicitWidth, countLabel.implicitWidth)
                                spacing: 2
                                // Both at the start edge, also in a mirrored window.
                                Text {
                                    id: countText
                                    objectName: "devices-count"
                                    width: parent.width
                                    horizontalAlignment: Text.AlignLeft
                                    text: page.summary
                                    font.pixelSize: 22
                                    font.weight: Font.Bold
                                    color: AppTheme.primary
                                }
                                Text {
                                    id: countLabel
                                    width: parent.width
                                    horizontalAlignment: Text.AlignLeft
                                    text: screen.texts.totalDevices
                                    font.pixelSize: 13
                                    color: AppTheme.onSurfaceVariant
                                }
                            }
                        }
                    }

                    // The error page.
                    Column {
                        objectName: "devices-error"
                        visible: screen.errorText.length > 0
                        width: parent.width
                        spacing: 12
                        Item { width: 1; height: 24 }
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 72
                            height: 72
                            radius: 36
                            color: AppTheme.alpha(AppTheme.error, 0.10)
                            IconGlyph { anchors.centerIn: parent; codePoint: Icons.errorCircle; size: 36; color: AppTheme.error }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.texts.somethingWentWrong
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: AppTheme.onSurface
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: screen.errorText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: AppTheme.onSurfaceVariant
                        }
                        AppButton {
                            objectName: "devices-retry"
                            anchors.horizontalCenter: parent.horizontalCenter
                            glyph: Icons.refresh
                            text: screen.texts.retry
                            onClicked: page.retryTapped()
                        }
                    }

                    // The empty page.
                    Column {
                        objectName: "devices-empty"
                        visible: screen.errorText.length === 0 && page.devices.count === 0
                        width: parent.width
                        spacing: 12
                        Item { width: 1; height: 24 }
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 96
                            height: 96
                            radius: 48
                            color: AppTheme.alpha(AppTheme.primary, 0.10)
                            IconGlyph { anchors.centerIn: parent; codePoint: 0xe32c; size: 44; color: AppTheme.primary }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.texts.noDevicesFound
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: AppTheme.onSurface
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.texts.noDevicesConnected
                            font.pixelSize: 14
                            color: AppTheme.onSurfaceVariant
                        }
                    }

                    DeviceList {
                        objectName: "devices-list"
                        visible: screen.errorText.length === 0 && page.devices.count > 0
                        width: parent.width
                        devicesState: page
                        onOpened: function(device) { screen.openDetails(device) }
                    }
                }
            }
        }
    }

    // The details dialog's parts: the dialog's loaders build them in their own place, so they
    // reach this page by its ids (a bound component could not be built there); qmllint cannot
    // see that scope.
    // qmllint disable unqualified
    Component {
        id: detailsContent
        // Scrolls where the window is too low for all its rows.
        PaddedScrollView {
            Column {
                width: parent.width
                spacing: 20
                SectionCard {
                    width: parent.width
                    title: screen.texts.deviceInformation
                    InfoRow { width: parent.width; label: screen.texts.nameLabel; value: screen.shownDevice.name || "" }
                    InfoRow { width: parent.width; label: screen.texts.systemLabel; value: screen.shownDevice.label || "" }
                    InfoRow {
                        width: parent.width
                        label: screen.texts.serialNumber
                        valueView: Row {
                            layoutDirection: Qt.RightToLeft
                            spacing: 6
                            Rectangle {
                                objectName: "devices-copy-serial"
                                width: 28
                                height: 28
                                radius: 14
                                color: copyArea.containsMouse ? AppTheme.alpha(AppTheme.primary, 0.10) : "transparent"
                                IconGlyph { anchors.centerIn: parent; codePoint: 0xe14d; size: 16; color: AppTheme.primary }
                                TapArea {
                                    label: screen.texts ? screen.texts.copy : ""
                                    id: copyArea
                                    anchors.fill: parent
                                    onActivated: page.copySerial(screen.shownDevice.serial || "")
                                }
                            }
                            Text {
                                objectName: "devices-serial"
                                width: Math.min(implicitWidth, 220)
                                anchors.verticalCenter: parent.verticalCenter
                                text: screen.shownDevice.maskedSerial || ""
                                textFormat: Text.PlainText
                                font.family: "monospace"
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: AppTheme.onSurface
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignRight
                            }
                        }
                    }
                }
                SectionCard {
                    width: parent.width
                    title: screen.texts.activityHistory
                    InfoRow { width: parent.width; label: screen.texts.created; value: screen.shownDevice.createdAt || "" }
                    InfoRow { width: parent.width; label: screen.texts.updated; value: screen.shownDevice.updatedAt || "" }
                }
            }
        }
    }
    Component {
        id: closeAction
        DialogActionButton {
            id: closeButton
            objectName: "devices-details-close"
            label: screen.texts.close
            onClicked: Kit.closeDialog(closeButton)
        }
    }
    Component {
        id: removeAction
        DialogActionButton {
            id: removeButton
            objectName: "devices-remove"
            destructive: true
            label: screen.texts.removeDevice
            onClicked: page.removeTapped(screen.shownDevice, removeButton)
        }
    }
    // qmllint enable unqualified
}
