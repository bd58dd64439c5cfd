import QtQuick
import Korvena

// A small count on the corner of an icon; nothing is drawn for an empty text.
Rectangle {
    id: badge
    property string text
    visible: text !== ""
    height: 16
    width: Math.max(height, label.implicitWidth + 8)
    radius: height / 2
    color: Theme.error

    Text {
        id: label
        objectName: "badgeText"
        anchors.centerIn: parent
        text: badge.text
        color: Theme.textOnError
        font.pixelSize: 10
        font.bold: true
    }
}
