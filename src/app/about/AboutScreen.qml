import QtQuick
import QtQuick.Controls
import Korvena

// Placeholder of the About tab.
Item {
    Label {
        objectName: "aboutScreen"
        anchors.centerIn: parent
        text: qsTr("About")
        font.pixelSize: Theme.titleLarge
        color: Theme.textOnSurface
    }
}
