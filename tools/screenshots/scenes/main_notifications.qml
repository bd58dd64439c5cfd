import QtQuick
import Korvena

// The main screen on its tab notifications.
Item {
    MainScreen { id: main; anchors.fill: parent; selectedIndex: 1 }
}
