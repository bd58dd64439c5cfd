import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// One status row of the home panel. While the operation it follows runs (it is the state's
// current operation and the state is initializing) it shows the progress on the loading colour
// and ignores taps; otherwise the icon on the status colour.
AbstractButton {
    id: row
    property string title
    property bool active: false
    // "active", "warning", "inactive" or "" (then `active` decides).
    property string status: ""
    property string iconName
    // The LoadingOperation number to follow, -1 for none.
    property int operation: -1
    property AppStateModel appState: AppStateModel {}

    readonly property bool running: operation >= 0 && appState.currentOperation === operation && appState.isInitializing
    readonly property color statusColor: Theme.statusColor(status, active, running)

    enabled: true
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    implicitHeight: 56
    implicitWidth: 240
    leftPadding: 16
    rightPadding: 16
    Accessible.name: title
    Keys.onReturnPressed: clicked()

    background: Rectangle {
        objectName: "statusBackground"
        radius: 12
        color: row.statusColor
        Behavior on color { ColorAnimation { duration: 300 } }

        // Hover and press feedback over the status colour, which itself must stay readable.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.textOnStatus(row.running)
            opacity: row.running ? 0 : row.pressed ? 0.12 : row.hovered || row.visualFocus ? 0.06 : 0
        }
    }
    contentItem: RowLayout {
        spacing: 16
        Item {
            implicitWidth: 24
            implicitHeight: 24
            ProgressRing {
                objectName: "statusProgress"
                anchors.fill: parent
                visible: row.running
                progress: row.appState.loadingProgress
                color: Theme.textOnStatus(true)
            }
            Icon {
                objectName: "statusIcon"
                anchors.fill: parent
                visible: !row.running
                name: row.iconName
                color: Theme.textOnStatus(row.running)
            }
        }
        Label {
            objectName: "statusTitle"
            Layout.fillWidth: true
            text: row.title
            color: Theme.textOnStatus(row.running)
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.bodyMedium + 1
            font.weight: Font.Medium
        }
    }
    HoverHandler {
        cursorShape: row.running ? Qt.ArrowCursor : Qt.PointingHandCursor
    }

    // The tap callback: not called while the row's operation runs.
    signal tapped()
    onClicked: if (!running) tapped()
}
