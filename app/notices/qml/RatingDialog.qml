import QtQuick
import Tarnvale

// The speed rating sheet: the earlier rating, then one to five stars sent at a tap.
AppDialogSheet {
    id: sheet
    objectName: "rating-dialog"
    property QtObject account: null
    readonly property var texts: Localization.texts
    readonly property var sm: ScreenScale.metrics
    title: texts.rateTheSpeed
    icon: 0xe9e4

    RatingDialogState {
        id: ratingState
        objectName: "rating-state"
        account: sheet.account
        onCloseRequested: sheet.finish(undefined)
    }

    // The card's loaders build these components, so they reach the sheet by its id (a bound
    // component could not be built there); qmllint cannot see that scope.
    // qmllint disable unqualified
    contentComponent: Component {
        Item {
            implicitHeight: 24 + (ratingState.loading ? 48 : stars.height) + 16 + (ratingState.submitting ? 20 : 0) + 24
            LoadingSpinner {
                objectName: "rating-loading"
                visible: ratingState.loading
                y: 24
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Row {
                id: stars
                objectName: "rating-stars"
                visible: !ratingState.loading
                y: 24
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Repeater {
                    model: 5
                    Item {
                        id: star
                        required property int index
                        readonly property bool filled: index + 1 <= ratingState.stars
                        objectName: "rating-star-" + (index + 1)
                        width: sheet.sm.size(52)
                        height: width
                        opacity: ratingState.submitting ? 0.6 : 1
                        IconGlyph {
                            anchors.centerIn: parent
                            codePoint: star.filled ? 0xe838 : 0xe83a
                            size: sheet.sm.size(40)
                            color: star.filled ? "#FFC107" : AppTheme.alpha(AppTheme.onSurface, 0.4)
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: !ratingState.submitting
                            cursorShape: Qt.PointingHandCursor
                            onClicked: ratingState.starTapped(star.index + 1)
                        }
                    }
                }
            }
            AppProgressBar {
                objectName: "rating-progress"
                visible: ratingState.submitting
                indeterminate: true
                width: Math.min(parent.width - 48, 320)
                y: 24 + stars.height + 16
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }

    actionComponent: Component {
        AppButton {
            objectName: "rating-close"
            kind: "text"
            text: sheet.texts.close
            enabled: !ratingState.submitting
            callback: function() { sheet.finish(undefined) }
        }
    }
    // qmllint enable unqualified
}
