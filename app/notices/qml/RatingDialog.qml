pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The speed rating sheet: the earlier rating, then one to five stars sent at a tap.
AppModalDialog {
    id: dialog
    objectName: "rating-dialog"
    property QtObject account: null
    readonly property var texts: Localization.texts
    title: texts.rateTheSpeed
    icon: 0xe9e4
    titleSize: 22
    titleWeight: 600
    sheet: true
    closable: !ratingState.submitting
    closeIconName: "rating-close"

    RatingDialogState {
        id: ratingState
        objectName: "rating-state"
        account: dialog.account
        onCloseRequested: dialog.finish(undefined)
    }

    Item {
        width: parent.width
        height: dialog.sm.size(24) + (ratingState.loading ? spinner.height : stars.height) + dialog.sm.size(16)
                + (ratingState.submitting ? progress.height + dialog.sm.size(16) : 0) + dialog.sm.size(24)
        LoadingSpinner {
            id: spinner
            objectName: "rating-loading"
            visible: ratingState.loading
            y: dialog.sm.size(24)
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Row {
            id: stars
            objectName: "rating-stars"
            visible: !ratingState.loading
            y: dialog.sm.size(24)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: dialog.sm.size(4)
            Repeater {
                model: 5
                Item {
                    id: star
                    required property int index
                    readonly property bool filled: index + 1 <= ratingState.stars
                    objectName: "rating-star-" + (index + 1)
                    width: dialog.sm.size(52)
                    height: width
                    opacity: ratingState.submitting ? 0.6 : 1
                    IconGlyph {
                        anchors.centerIn: parent
                        codePoint: star.filled ? 0xe838 : 0xe83a
                        size: dialog.sm.iconSize(40)
                        color: star.filled ? "#FFC107" : AppTheme.alpha(AppTheme.onSurface, 0.4)
                    }
                    TapArea {
                        label: String(star.index + 1)
                        anchors.fill: parent
                        enabled: !ratingState.submitting
                        arrowKeys: "horizontal"
                        arrowGroup: "rating-stars"
                        Accessible.name: String(star.index + 1)
                        onActivated: ratingState.starTapped(star.index + 1)
                    }
                }
            }
        }
        AppProgressBar {
            id: progress
            objectName: "rating-progress"
            visible: ratingState.submitting
            indeterminate: true
            width: Math.min(parent.width - dialog.sm.size(48), 320)
            y: stars.y + stars.height + dialog.sm.size(16)
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
