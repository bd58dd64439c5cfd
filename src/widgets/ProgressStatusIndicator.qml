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
    implicitHeight: 48
    implicitWidth: 240
    padding: 12

    background: Rectangle {
        objectName: "statusBackground"
        radius: 8
        color: row.statusColor
        Behavior on color { ColorAnimation { duration: 300 } }
    }
    contentItem: RowLayout {
        spacing: 12
        Item {
            implicitWidth: 24
            implicitHeight: 24
            ProgressRing {
                objectName: "statusProgress"
                anchors.fill: parent
                visible: row.running
                progress: row.appState.loadingProgress
            }
            Icon {
                objectName: "statusIcon"
                anchors.fill: parent
                visible: !row.running
                name: row.iconName
                color: Theme.textOnStatusColor
            }
        }
        Label {
            Layout.fillWidth: true
            text: row.title
            color: Theme.textOnStatusColor
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.bodyMedium
            font.weight: Font.Medium
        }
    }

    // The tap callback: not called while the row's operation runs.
    signal tapped()
    onClicked: if (!running) tapped()
}
