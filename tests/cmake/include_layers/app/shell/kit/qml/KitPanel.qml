import QtQuick

// Forbidden: the kit makes the navigation's bar. (NavBar named in a comment or a string is no use.)
Item {
    property string note: "NavBar"
    NavBar {}
}
