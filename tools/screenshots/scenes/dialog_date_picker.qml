import QtQuick
import Korvena

// The error-log export's range with the end date's picker open: today marked and chosen, the
// days after it disabled.
Item {
    MainScreen { anchors.fill: parent; selectedIndex: 2 }
    ErrorLogExportDialog { id: dialog }
    function prepare() {
        dialog.open()
        dialog.picker.show(false)
    }
}
