pragma ComponentBehavior: Bound
import QtQuick
import Tarnvale

// The body of a transaction's detail dialog: its record and its payment.
PaddedScrollView {
    id: root
    property var detail: ({})
    // Empty while the page that owns the dialog goes away.
    readonly property var rows: detail || ({})
    readonly property var texts: Localization.texts
    readonly property var sm: ScreenScale.metrics

    Column {
        width: parent.width
        spacing: root.sm.size(20)
        SectionCard {
            width: parent.width
            title: root.texts.transactionDetails
            InfoRow { width: parent.width; label: root.texts.transactionId; value: root.rows.id || "" }
            InfoRow { width: parent.width; label: root.texts.type; value: root.rows.type || "" }
            InfoRow { width: parent.width; label: root.texts.status; value: root.rows.status || "" }
            InfoRow { width: parent.width; label: root.texts.created; value: root.rows.created || "" }
        }
        SectionCard {
            width: parent.width
            title: root.texts.payment
            InfoRow { width: parent.width; label: root.texts.amount; value: root.rows.amount || "" }
            InfoRow { width: parent.width; label: root.texts.reason; value: root.rows.reason || "" }
        }
    }
}
