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
            required property var model
            required property int index
            objectName: "devices-card-" + index
            width: list.width
            device: model
            appear: list.devicesState.cardProgress(index, list.devicesState.listProgress)
            onTapped: list.opened(list.devicesState.devices.get(index))
        }
    }
}
