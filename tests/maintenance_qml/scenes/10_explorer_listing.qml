import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena
import Korvena.Testing

Pane {
    property bool dark: false
    Material.theme: dark ? Material.Dark : Material.Light
    padding: 0
    // The shell's dialogs follow the theme singleton, the app bar's the Material theme.
    Binding { target: Theme; property: "dark"; value: dark }
    MyAppBar { id: bar; width: parent.width; selectedIndex: 0; isHomeSelected: true }
    DialogHost { id: shellDialogs; anchors.fill: parent }
    readonly property var dialogs: bar.dialogs
    Timer { id: later; interval: 300; onTriggered: shellDialogs.openDialogs[0].viewModel.loadDirectory(host + "/KVTS0001/response/..") }
    property string host
    Component.onCompleted: { host = TestControl.seedEnvironment(); TestControl.setCardState(true, true) }
    function prepare() {
        bar.model.triggerByName("exploreData")
        later.start()
    }
}
