import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena.Maintenance
import Korvena.Testing

Pane {
    property bool dark: false
    Material.theme: dark ? Material.Dark : Material.Light
    padding: 0
    MyAppBar { id: bar; width: parent.width; selectedTab: 0 }
    MaintenanceDialogs {}
    Component.onCompleted: TestControl.setCardState(true, false)
    function prepare() { bar.actionsMenu.open() }
}
