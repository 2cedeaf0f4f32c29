import QtQuick

// Allowed: the root makes the navigation's bar.
Item {
    NavBar {}
}
