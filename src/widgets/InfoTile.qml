import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// The icon in its colour, then the text. With `isStatus` a green check circle.
RowLayout {
    property string icon: isStatus ? "check_circle" : "info"
    property color iconColor: isStatus ? Theme.successColor : Theme.textOnSurfaceVariant
    property string text
    property bool isStatus: false
    width: parent ? parent.width : implicitWidth
    spacing: 12

    Icon {
        Layout.alignment: Qt.AlignTop
        name: parent.icon
        color: parent.iconColor
        size: 20
    }
    Label {
        Layout.fillWidth: true
        text: parent.text
        wrapMode: Text.Wrap
        color: Theme.textOnSurface
        font.pixelSize: Theme.bodyMedium
    }
}
