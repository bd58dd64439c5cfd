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
    DialogHost { anchors.fill: parent }
    Component.onCompleted: TestControl.setCardState(true, false)
    function prepare() { bar.actionsMenu.open() }
}
