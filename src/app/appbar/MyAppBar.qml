import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// Placeholder of the app bar: the centred title on the surface colour.
ToolBar {
    id: bar
    objectName: "appBar"
    property bool isHomeSelected: true
    property AppStateModel appState
    property int selectedIndex: 0

    background: Rectangle { color: Theme.surface }
    contentHeight: 56

    Label {
        anchors.centerIn: parent
        text: "Korvena"
        font.pixelSize: Theme.titleLarge
        color: Theme.textOnSurface
    }
}
