pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The four account entries, in rows of `columns` tiles, each row as tall as its taller tile.
Item {
    id: root
    property var profile: null
    property bool signedIn: false
    property int columns: 2
    readonly property var texts: Localization.texts
    readonly property real gap: 10
    readonly property real tileWidth: (width - (columns - 1) * gap) / columns
    readonly property var entries: [
        { key: "profile-wallet-entry", icon: Icons.wallet, title: texts.wallet, route: "/wallet",
          subtitle: signedIn ? "$*** " + texts.audLabel : texts.viewDetails, accent: signedIn ? AppTheme.primary : "#149B74" },
        { key: "profile-orders-entry", icon: signedIn ? Icons.receipt : 0xe638, title: texts.orders, route: "/order",
          subtitle: texts.viewDetails, accent: signedIn ? AppTheme.primary : "#00AFC8" },
        { key: "profile-devices-entry", icon: Icons.devices, title: texts.devices, route: "/device",
          subtitle: signedIn && profile ? profile.devicesSubtitle : texts.viewDetails, accent: signedIn ? AppTheme.primary : "#45DAE9" },
        { key: "profile-referral-entry", icon: 0xe7f0, title: texts.referral, route: "/referral",
          subtitle: signedIn && profile ? profile.referralSubtitle : texts.viewDetails, accent: signedIn ? AppTheme.primary : "#07527A" }
    ]
    // Each row as tall as the tallest tile; tiles report their height as their texts change.
    property real rowHeight: 74
    function measure() {
        var h = 74
        for (var i = 0; i < repeater.count; ++i)
            if (repeater.itemAt(i))
                h = Math.max(h, repeater.itemAt(i).implicitHeight)
        rowHeight = h
    }
    readonly property int rows: Math.ceil(4 / columns)

    implicitHeight: rows * rowHeight + (rows - 1) * gap
    height: implicitHeight

    Repeater {
        id: repeater
        model: root.entries
        ProfileEntryTile {
            required property var modelData
            required property int index
            objectName: modelData.key
            x: (index % root.columns) * (root.tileWidth + root.gap)
            y: Math.floor(index / root.columns) * (root.rowHeight + root.gap)
            width: root.tileWidth
            height: root.rowHeight
            icon: modelData.icon
            title: modelData.title
            subtitle: modelData.subtitle
            accent: modelData.accent
            onTapped: root.profile.openRoute(modelData.route)
            onImplicitHeightChanged: root.measure()
            Component.onCompleted: root.measure()
        }
    }
}
