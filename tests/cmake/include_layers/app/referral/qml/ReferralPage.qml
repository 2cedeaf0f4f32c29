import QtQuick

// A feature's page, which only the root may name.
Item {}
