import QtQuick
import Korvena

// The splash screen as it shows "Initializing system...".
Item {
    SplashScreen { id: splash; anchors.fill: parent }
    function prepare() { splash.model.start() }
}
