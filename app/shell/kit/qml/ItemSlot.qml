import QtQuick

// Holds an item declared elsewhere (in place of a Component and a Loader, so the item may use
// the ids of the file that declares it): the item at the slot's width, the slot as high as the
// item wants, or, with `fill`, the item at the slot's size.
Item {
    id: slot
    property Item view: null
    property bool fill: false
    implicitHeight: view !== null ? view.implicitHeight : 0
    children: view !== null ? [view] : []
    Binding {
        target: slot.view
        property: "width"
        value: slot.width
        when: slot.view !== null
    }
    Binding {
        target: slot.view
        property: "height"
        value: slot.height
        when: slot.view !== null && slot.fill
    }
}
