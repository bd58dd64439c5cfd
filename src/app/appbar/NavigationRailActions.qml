import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// Placeholder of the rail actions: "Status" and "Explore".
ColumnLayout {
    id: actions
    objectName: "railActions"
    property AppStateModel appState
    signal showStatus()
    signal exploreData()
    spacing: 4

    Button {
        Layout.fillWidth: true
        flat: true
        text: qsTr("Show status")
        font.capitalization: Font.MixedCase
        enabled: actions.appState ? actions.appState.isCardPresent : false
        onClicked: actions.showStatus()
    }
    Button {
        Layout.fillWidth: true
        flat: true
        text: qsTr("Explore")
        font.capitalization: Font.MixedCase
        enabled: actions.appState ? actions.appState.isCardPresent && actions.appState.isPinEntered : false
        onClicked: actions.exploreData()
    }
}
