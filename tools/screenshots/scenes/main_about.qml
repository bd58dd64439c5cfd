import QtQuick
import Korvena

// The main screen on its tab about.
Item {
    MainScreen { id: main; anchors.fill: parent; selectedIndex: 2 }
}
