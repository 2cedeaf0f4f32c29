pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// Asked before a guest account pays: keep the data by creating an account first. Closes with
// true (create the account) or false.
AppDialogSheet {
    id: sheet
    property string cancelLabel
    property string confirmLabel
    icon: Icons.warningTriangle

    // Cancel first, as it reads and as Tab goes; the row at the end edge.
    actionView: Item {
        implicitHeight: actions.implicitHeight
        Row {
            id: actions
            objectName: "guest-purchase-actions"
            anchors.right: parent.right
            spacing: 12
            AppButton {
                objectName: "guest-purchase-cancel"
                kind: "text"
                text: sheet.cancelLabel
                callback: function() { sheet.finish(false) }
            }
            AppButton {
                objectName: "guest-purchase-register"
                kind: "filled"
                text: sheet.confirmLabel
                callback: function() { sheet.finish(true) }
            }
        }
    }
}
