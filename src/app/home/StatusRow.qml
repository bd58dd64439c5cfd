import QtQuick
import QtQuick.Controls
import Korvena

// One status row of the panel: a coloured bar with an icon and a one-line title; while its
// operation runs, a progress ring instead of the icon, the loading colour, and no taps.
Rectangle {
    id: row
    property string icon
    property string title
    property string status
    property bool running: false
    // 0..1, or -1 while the operation gives no progress.
    property real progress: -1
    signal tapped()

    implicitHeight: 56
    radius: 12
    color: Theme.statusColor(status, false, running)
    Behavior on color { ColorAnimation { duration: 300 } }
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Keys.onSpacePressed: if (!running) row.tapped()
    Keys.onReturnPressed: if (!running) row.tapped()

    Item {
        id: leading
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24

        Icon {
            visible: !row.running
            anchors.centerIn: parent
            name: HomeIcons.glyph(row.icon)
            color: Theme.textOnStatusColor
        }
        ProgressRing {
            visible: row.running
            anchors.fill: parent
            progress: row.progress
            color: Theme.textOnStatusColor
        }
    }
    Label {
        anchors.left: leading.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        color: Theme.textOnStatusColor
        font.pixelSize: Theme.bodyMedium + 1
        font.weight: Font.Medium
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "white"
        opacity: area.pressed ? 0.12 : area.containsMouse || row.activeFocus ? 0.06 : 0
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: row.running ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: if (!row.running) row.tapped()
    }
}
