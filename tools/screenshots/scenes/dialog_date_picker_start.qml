import QtQuick
import Korvena

// The error-log export's range with the start date's picker open on the day 30 days back.
Item {
    MainScreen { anchors.fill: parent; selectedIndex: 2 }
    ErrorLogExportDialog { id: dialog }
    function prepare() {
        dialog.open()
        dialog.picker.show(true)
    }
}
