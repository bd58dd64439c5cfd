import QtQuick
import Korvena

// The main screen on its tab home.
Item {
    MainScreen { id: main; anchors.fill: parent; selectedIndex: 0 }
}
