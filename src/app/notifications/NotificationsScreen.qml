import QtQuick
import QtQuick.Controls
import Korvena

// Placeholder of the Notifications tab.
Item {
    Label {
        objectName: "notificationsScreen"
        anchors.centerIn: parent
        text: qsTr("Notifications")
        font.pixelSize: Theme.titleLarge
        color: Theme.textOnSurface
    }
}
