import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// The icon in its colour (primary when none), then the title in bold.
RowLayout {
    property string icon
    property string title
    property color color: Theme.primary
    spacing: 12

    Icon {
        name: parent.icon
        color: parent.color
    }
    Label {
        Layout.fillWidth: true
        text: parent.title
        font.pixelSize: Theme.titleLarge
        font.bold: true
        color: Theme.textOnSurface
        wrapMode: Text.Wrap
    }
}
