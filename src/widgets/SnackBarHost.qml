import QtQuick
import QtQuick.Controls
import Korvena

// Floating snack bars, one at a time in the order asked for, each for the standard 4 s.
Item {
    id: host
    objectName: "snackBarHost"
    property int displayTime: 4000
    property var queue: []
    readonly property string currentText: bar.opened || bar.visible ? bar.text : ""

    function show(text) {
        queue = queue.concat([text])
        if (!bar.visible)
            next()
    }
    function next() {
        if (queue.length === 0)
            return
        bar.text = queue[0]
        queue = queue.slice(1)
        bar.open()
    }

    Popup {
        id: bar
        objectName: "snackBar"
        property string text
        parent: host
        x: (host.width - width) / 2
        y: host.height - height - 24
        width: Math.min(host.width - 32, 560)
        padding: 14
        leftPadding: 16
        rightPadding: 16
        closePolicy: Popup.NoAutoClose
        modal: false
        focus: false
        background: Rectangle {
            radius: 4
            color: Theme.inverseSurface
        }
        contentItem: Label {
            objectName: "snackBarText"
            text: bar.text
            color: Theme.inverseOnSurface
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodyMedium
        }
        onOpened: timer.restart()
        onClosed: host.next()
        Timer {
            id: timer
            interval: host.displayTime
            onTriggered: bar.close()
        }
    }
}
