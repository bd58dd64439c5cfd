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
    // The text starts where the values of the label-value tiles do (icon 18, gap 8).
    spacing: 8

    Icon {
        Layout.alignment: Qt.AlignTop
        name: parent.icon
        color: parent.iconColor
        size: 18
    }
    Label {
        objectName: "infoText"
        Layout.fillWidth: true
        text: parent.text
        wrapMode: Text.Wrap
        color: Theme.textOnSurface
        font.pixelSize: Theme.bodyMedium
    }
}
