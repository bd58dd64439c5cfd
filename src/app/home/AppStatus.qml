import QtQuick
import QtQuick.Controls
import Korvena

// Placeholder of the home status panel.
Label {
    objectName: "appStatus"
    property AppStateModel appState
    text: qsTr("Home")
    font.pixelSize: Theme.titleLarge
    color: Theme.textOnSurface
}
