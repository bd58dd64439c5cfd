import QtQuick
import Korvena

// The tray's "Status" text dialog over the main screen.
Item {
    MainScreen { anchors.fill: parent }
    TextDialog {
        id: dialog
        args: ({ title: qsTranslate("Tray", "Status"), message: "Make: Tamberlin LLC\nModel: Korvena\nUID: KVTS0001\nPIN required: true\nSDC date and time: 2026-12-15T13:00:00.000" })
    }
    function prepare() { dialog.open() }
}
