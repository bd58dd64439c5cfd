import QtQuick
import Korvena

// A snack bar over the main screen.
Item {
    MainScreen { anchors.fill: parent }
    SnackBarHost { id: bars; anchors.fill: parent; displayTime: 60000 }
    function prepare() { bars.show(qsTranslate("LabelValueTile", "Copied to clipboard")) }
}
