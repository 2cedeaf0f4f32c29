import QtQuick
import Tarnvale

// Shares the user's referral code: the share copies it for pasting into a chat.
AppDialogSheet {
    id: sheet
    property var bonus: ({})
    readonly property var texts: Localization.texts
    readonly property var account: viewOpener ? viewOpener.apiProvider : null
    title: texts.yourReferralCode
    icon: 0xe80d

    contentComponent: Component {
        PaddedScrollView {
            Text {
                objectName: "referral-share-code"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: sheet.account ? sheet.account.referralCode : ""
                textFormat: Text.PlainText
                font.pixelSize: 28
                font.bold: true
                font.letterSpacing: 2
                color: AppTheme.primary
            }
        }
    }
    actionComponent: Component {
        DialogActionButton {
            objectName: "referral-share-button"
            label: sheet.texts.share
            callback: function() {
                sheet.viewOpener.shareReferral()
                sheet.finish(undefined)
            }
        }
    }
}
