import QtQuick
import QtQuick.Controls
import Korvena

// A dialog in the theme: rounded corners of 16, the surface-container colour, centred.
Dialog {
    id: dialog
    modal: true
    // The same scrim in both themes: Material 2 lightens the dark theme instead of dimming it.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    anchors.centerIn: parent
    padding: 24
    topPadding: 16
    background: Rectangle {
        radius: Theme.dialogRadius
        color: Theme.surfaceContainerHigh
    }
    header: Label {
        visible: dialog.title !== ""
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font.pixelSize: 22
        color: Theme.textOnSurface
        wrapMode: Text.Wrap
    }
}
