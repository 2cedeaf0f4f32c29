import QtQuick

// Allowed: the navigation uses the kit's panel below it.
Item {
    KitPanel {}
}
