pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The devices page's cards, each coming in a little after the one above it.
Column {
    id: list
    required property DevicesScreenState devicesState
    signal opened(var device)
    spacing: 12

    Repeater {
        model: list.devicesState.devices
        DeviceCard {
            required property var modelData
            objectName: "devices-card-" + modelData.index
            width: list.width
            device: modelData
            appear: list.devicesState.cardProgress(modelData.index, list.devicesState.listProgress)
            onTapped: list.opened(modelData)
        }
    }
}
