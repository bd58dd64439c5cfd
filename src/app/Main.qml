import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena

// The program's window (MyApp): title, both themes following the desktop, the locale read once
// from "app_language". The window and tray service shows it.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Korvena"
    width: 1024
    height: 720
    visible: false

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    color: Theme.surface
    Behavior on color { ColorAnimation { duration: Theme.colorAnimation } }

    Component.onCompleted: LocaleController.loadSavedLanguage()

    AppRoot {
        anchors.fill: parent
    }
}
