pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The account page: a summary of the signed-in account with the delete entry, then the
// deletion steps (password, and for an e-mail account the mailed code).
Item {
    id: screen
    objectName: "DeleteAccountScreen"
    property var pageInfo: ({})
    readonly property var texts: Localization.texts
    readonly property var account: page.apiProvider
    readonly property bool busy: account !== null && account.isLoading

    Component.onCompleted: ScreenScale.update(screen)

    DeleteAccountScreenState {
        id: page
        objectName: "delete-state"
        codeInput: steps.codeInputState
        onPasswordCleared: Kit.clearTextField(steps.passwordField)
        onLeaving: screen.forceActiveFocus()
    }

    Text {
        objectName: "delete-service-unavailable"
        visible: page.accountState === "unavailable"
        anchors.centerIn: parent
        text: screen.texts.serviceUnavailable
        font.pixelSize: 16
        color: AppTheme.onSurface
    }

    Rectangle {
        objectName: "delete-summary"
        anchors.fill: parent
        visible: page.accountState === "signedIn" && !page.showingSteps
        color: AppTheme.pageBackground

        Item {
            id: topBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            y: 16
            height: backButton.height
            PageBackButton {
                id: backButton
                objectName: "delete-back"
                anchors.left: parent.left
                onClicked: page.back()
            }
            Text {
                anchors.left: backButton.right
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: screen.texts.userInfo
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
            }
        }
        Flickable {
            id: summaryFlick
            anchors.top: topBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentWidth: width
            contentHeight: summaryColumn.implicitHeight + 40
            flickableDirection: Flickable.VerticalFlick
            clip: true
            Component.onCompleted: AppScrollBehavior.apply(summaryFlick)
            DeleteAccountSummary {
                id: summaryColumn
                x: Math.max(20, (summaryFlick.width - 720) / 2)
                y: 16
                width: summaryFlick.width - 2 * x
                profile: page
            }
        }
    }

    DeleteAccountSteps {
        id: steps
        anchors.fill: parent
        visible: page.accountState === "signedIn" && page.showingSteps
        profile: page
        busy: screen.busy
    }
}
