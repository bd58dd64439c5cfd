import QtQuick
import QtQuick.Controls
import Korvena

// A dialog in the theme: rounded corners of 16, the surface-container colour, centred.
Dialog {
    id: dialog
    modal: true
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
