import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena

Pane {
    property bool dark: false
    Material.theme: dark ? Material.Dark : Material.Light
    padding: 0
    // The shell's dialogs follow the theme singleton, the app bar's the Material theme.
    Binding { target: Theme; property: "dark"; value: dark }
    MyAppBar { id: bar; width: parent.width; selectedIndex: 1; isHomeSelected: false }
    NotificationsScreen { id: screen; anchors.top: bar.bottom; anchors.bottom: parent.bottom; width: parent.width }
    function prepare() { screen.showHistory() }
}
